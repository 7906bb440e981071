// Every file of one take (the --bvh, --gltf and --vrma asked), for every
// performer, on one grid (docs/relay.md, "The timeline"): the first
// performer's nominal step (or the asked rate), from the take's first frame
// of any performer, so that frame k of every file is the same instant and
// every file has as many frames. Before a performer's first frame its slots
// hold its first pose, after its last its last, across a gap the pose
// before it.
//
// With several performers --bvh and --vrma name a file per performer
// ("{uid}" in the name stands for its uid), --gltf one file holding them all.
#pragma once

#include "files/frame_log.hpp"
#include "files/performer_rig.hpp"
#include "files/take_file.hpp"
#include "relay_options.hpp"

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace relay {

// The exit status of a recording that got no frame, so wrote no file.
inline constexpr int no_frame_status = 3;

class TakeRecording {
public:
    using Performer = PerformerRig;

    // Opens every temporary file; throws std::runtime_error naming the path
    // and the reason. With several performers, --bvh/--vrma names hold
    // "{uid}" (checked by the option parser).
    TakeRecording(const RelayOptions& options, std::vector<Performer> performers);
    ~TakeRecording();
    TakeRecording(const TakeRecording&) = delete;
    TakeRecording& operator=(const TakeRecording&) = delete;

    // Every file the options ask of performers with these uids, as (option,
    // path), in the order they are written: each --bvh, the --gltf, each --vrma.
    static std::vector<std::pair<std::string, std::string>> files(const RelayOptions& options,
                                                                  const std::vector<std::int64_t>& uids);

    bool empty() const noexcept { return files_.empty(); }  // nothing asked to record

    // From performer p's own callback thread (one writer per performer;
    // different performers may call at once from different threads).
    // time_s: on one clock for every performer (the service's timestamp_ms /
    // 1000 live; a take's arrival on its run's common clock). No allocation.
    // connection_lost: the first frame of p after a loss. false once a write
    // failed.
    bool add_frame(std::size_t performer, const QuatMsg& msg, double time_s, bool connection_lost) noexcept;
    bool failed() const noexcept;  // from any thread
    // The first failed write's line, once failed() is true.
    std::string failure() const;
    // "a.bvh", "a.bvh and a.glb", "a.bvh, a.glb and a.vrma".
    std::string file_names() const;

    // Writes every file on one grid, says "Wrote N frames to FILE" per file
    // and the gaps (naming the performer with several); returns the exit
    // status part: 0, 2 (a write failed), no_frame_status (a file not
    // written, or a performer left out of the .glb, for want of frames).
    int finish(bool live);

private:
    struct File {
        std::unique_ptr<TakeFile> file;
        std::vector<std::size_t> performers;  // the take's performers it holds, in its order
    };

    std::string performer_name(std::size_t performer) const;

    std::vector<Performer> performers_;
    std::optional<double> fps_;
    std::vector<File> files_;
    std::vector<std::unique_ptr<FrameLog>> logs_;  // one per performer
};

}  // namespace relay
