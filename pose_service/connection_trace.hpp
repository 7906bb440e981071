// The lines a connection leaves on standard error: one when it opens, one
// when it ends, and one per text message from the client. Tests and users
// grep these, so their wording stays fixed:
//   connection N from IP:PORT app=NAME uid=UID
//   connection N from IP:PORT target=TARGET      (not a pose request)
//   connection N from IP:PORT                    (no request arrived)
//   connection N registered 12 foot vertices
//   connection N ignored a text message
//   connection N ended: F frames sent (REASON)
//   connection N ended: F frames sent, S skipped (REASON)   (S frames fell due
//                                                while its socket was full)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pose_service {

class ConnectionTrace {
public:
    ConnectionTrace(std::uint64_t id, std::string peer) : id_(id), peer_(std::move(peer)) {}
    ConnectionTrace(ConnectionTrace&& other) noexcept;
    ConnectionTrace& operator=(ConnectionTrace&&) = delete;
    ConnectionTrace(const ConnectionTrace&) = delete;
    ConnectionTrace& operator=(const ConnectionTrace&) = delete;
    // Writes the end line, once the open line has been written.
    ~ConnectionTrace();

    void opened_pose_request(std::string_view app_name, std::int64_t uid);
    void opened_other_request(std::string_view target);
    void opened_without_request();

    void registered_foot_vertices() const;
    void ignored_text_message() const;

    // The first reason given is the one reported.
    void set_end_reason(std::string_view reason);
    bool has_end_reason() const { return !end_reason_.empty(); }
    void count_frames(std::uint64_t n) noexcept { frames_sent_ += n; }
    void count_skipped(std::uint64_t n) noexcept { frames_skipped_ += n; }
    std::uint64_t frames_sent() const noexcept { return frames_sent_; }
    std::uint64_t id() const noexcept { return id_; }

private:
    void write_opened(std::string_view detail);

    std::uint64_t id_;
    std::string peer_;
    std::uint64_t frames_sent_ = 0;
    std::uint64_t frames_skipped_ = 0;
    std::string end_reason_;
    bool opened_ = false;
};

// Bytes outside printable ASCII, and the backslash, as \xHH: a client-chosen
// name can then never split or forge a log line.
std::string printable(std::string_view text);

}  // namespace pose_service
