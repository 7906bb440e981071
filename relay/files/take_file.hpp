// One file of a take (a BVH, a .glb, a .vrma): the format's part of
// TakeRecording::finish(). The file is assembled in a temporary file beside
// the destination (FILE.partial) that then replaces it; a file that fails or
// is never finished leaves nothing behind and an older file as it was.
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace relay {

class TakeFile {
public:
    // Throws std::runtime_error naming the path and the reason when the file
    // cannot be written there (a folder, a missing folder).
    explicit TakeFile(std::string destination);
    // Removes the temporary file unless the file was moved into place.
    virtual ~TakeFile();
    TakeFile(const TakeFile&) = delete;
    TakeFile& operator=(const TakeFile&) = delete;

    const std::string& destination() const noexcept { return destination_; }

    // The take's grid: `slots` slots `step_s` apart; begin() follows.
    void open(std::uint64_t slots, double step_s);
    // The file complete, moved over the destination; throws
    // std::runtime_error when any write failed (nothing is left behind then).
    void close();

    // Between open() and close(), for each of the file's performers in turn
    // (performer: its place among them): pose for each slot a frame of it
    // reached, slots in order, msg the frame nearest the slot's time; hold
    // for slots first to last that no frame reached, which hold the pose of
    // the slot before. Every slot of the grid is posed or held, for every
    // performer. Then end(). Each writes through write(), which keeps the
    // first error.
    virtual void pose(std::size_t performer, std::uint64_t slot, const QuatMsg& msg) = 0;
    virtual void hold(std::size_t performer, std::uint64_t first, std::uint64_t last) = 0;
    virtual void end() = 0;

protected:
    virtual void begin(std::uint64_t slots, double step_s) = 0;
    void write(std::string_view bytes) noexcept;

private:
    std::string destination_;
    std::string assembled_path_;
    std::FILE* out_ = nullptr;
    bool ok_ = true;
    int error_ = 0;
    bool moved_ = false;
};

}  // namespace relay
