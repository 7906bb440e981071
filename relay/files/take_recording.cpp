/*
 * Logs the frames of several performers while a take runs, then lays them on one shared grid and
 * writes the asked files from it. The constructor makes the files and one log for each performer,
 * add_frame() fills the logs, and finish() closes them, settles step and origin from their times
 * and replays them into the files. A performer's index is the same in performers_, logs_, times
 * and slots; its place within a file is a separate number, which File::performers turns back into
 * the index. Frames have to be added before finish(), which closes the logs first.
 */
#include "files/take_recording.hpp"

#include "files/bvh_recorder.hpp"
#include "files/gap_report.hpp"
#include "files/gltf_recorder.hpp"
#include "files/stream_step.hpp"
#include "files/take_grid.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

namespace relay {
namespace {

// A name with "{uid}" in it, for one performer.
std::string for_uid(std::string name, std::int64_t uid) {
    const std::string uid_text = std::to_string(uid);
    // The search goes on behind the digits just put in, so each placeholder is replaced once: with
    // uid 7, "a{uid}_{uid}" becomes "a7_7".
    for (auto at = name.find(uid_placeholder); at != std::string::npos;
         at = name.find(uid_placeholder, at + uid_text.size())) {
        name.replace(at, uid_placeholder.size(), uid_text);
    }
    return name;
}

// One performer's frames on the take's grid, into one file: its slots from
// the take's first to its last, the pose of its first frame before it and of
// its last after it. Its gaps.
std::vector<RecordingGap> lay_performer(TakeFile& file, std::size_t place, FrameLog::Reader& frames,
                                        const std::vector<double>& times, const std::vector<std::uint64_t>& slots,
                                        double origin_s, double step_s, std::uint64_t grid_slots) {
    std::vector<RecordingGap> gaps;
    bool posed = false;
    const auto pose = [&](std::uint64_t slot, const QuatMsg& msg) {
        // Fills the grid before the performer's first frame. If that frame is on slot 5, its pose
        // goes to slot 0, slots 1 to 4 hold it, and slot 5 is posed as usual. On slot 1 there is
        // nothing between to hold, and the range 1 to 0 would be backwards.
        if (!posed && slot > 0) {
            file.pose(place, 0, msg);
            if (slot > 1) file.hold(place, 1, slot - 1);
        }
        posed = true;
        file.pose(place, slot, msg);
    };
    // The same reader serves each file the performer is in, so it has to start over here; record k
    // must be the frame that times[k] and slots[k] describe.
    frames.rewind();
    LoggedFrame nearest{};  // the frame nearest the time of the slot being filled
    // Needs at least one frame; finish() calls this just for performers whose times are not empty.
    std::uint64_t slot = slots.front();
    for (std::size_t k = 0; k < times.size(); ++k) {
        const LoggedFrame record = frames.next();
        const std::uint64_t s = slots[k];
        if (k == 0) {
            nearest = record;
            continue;
        }
        if (s == slot) {
            const double due = origin_s + static_cast<double>(slot) * step_s;
            // With a step of 0.02 s and origin 0, slot 3 is due at 0.06 s: of frames at 0.055 and
            // 0.062 s the second is kept, 0.002 s off against 0.005. A tie keeps the earlier
            // frame.
            if (std::abs(record.time_s - due) < std::abs(nearest.time_s - due)) nearest = record;
            continue;
        }
        // A slot is posed when a frame of a later slot arrives, as until then a nearer frame could
        // still come. The last slot is therefore posed after the loop.
        pose(slot, nearest.msg);
        if (s > slot + 1) {
            // A gap: the slots in it hold the pose before it.
            const double before = times[k - 1];
            // From slot 4 to slot 8, three slots are held, 5 to 7. The length runs from the last
            // frame received, even if the slot's pose came from an earlier, nearer one.
            gaps.push_back({before - origin_s, record.time_s - before, s - slot - 1, record.connection_lost != 0});
            file.hold(place, slot + 1, s - 1);
        }
        slot = s;
        nearest = record;
    }
    pose(slot, nearest.msg);
    // On a grid of 100 slots, a performer whose last frame is on slot 94 holds 95 to 99. Neither
    // this tail nor the lead before the first frame is listed as a gap.
    if (slot + 1 < grid_slots) file.hold(place, slot + 1, grid_slots - 1);
    return gaps;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TakeRecording::files(const RelayOptions& options,
                                                                      const std::vector<std::int64_t>& uids) {
    std::vector<std::pair<std::string, std::string>> files;
    if (options.bvh) {
        for (const std::int64_t uid : uids) files.emplace_back("--bvh", for_uid(*options.bvh, uid));
    }
    if (options.gltf) files.emplace_back("--gltf", *options.gltf);
    if (options.vrma) {
        for (const std::int64_t uid : uids) files.emplace_back("--vrma", for_uid(*options.vrma, uid));
    }
    return files;
}

TakeRecording::TakeRecording(const RelayOptions& options, std::vector<Performer> performers)
    : performers_(std::move(performers)), fps_(options.fps) {
    // The .glb takes all performers, so there place and index agree; the BVH and VRMA files hold
    // one performer each, at place 0.
    std::vector<std::size_t> everyone(performers_.size());
    for (std::size_t p = 0; p < everyone.size(); ++p) everyone[p] = p;
    if (options.bvh) {
        for (std::size_t p = 0; p < performers_.size(); ++p) {
            files_.push_back({std::make_unique<BvhRecorder>(for_uid(*options.bvh, performers_[p].uid),
                                                            *performers_[p].rig, options.bvh_style),
                              {p}});
        }
    }
    if (options.gltf) {
        files_.push_back({std::make_unique<GltfRecorder>(*options.gltf, performers_, GltfFlavour::gltf), everyone});
    }
    if (options.vrma) {
        for (std::size_t p = 0; p < performers_.size(); ++p) {
            files_.push_back({std::make_unique<GltfRecorder>(for_uid(*options.vrma, performers_[p].uid),
                                                             std::vector<Performer>{performers_[p]},
                                                             GltfFlavour::vrma),
                              {p}});
        }
    }
    // Without files there are no logs either, and add_frame() then accepts frames and drops them.
    if (files_.empty()) return;
    // Each performer's frames wait beside its first file.
    for (std::size_t p = 0; p < performers_.size(); ++p) {
        // The search finds a file for any p, because each of the three options covers all
        // performers.
        const auto first = std::find_if(files_.begin(), files_.end(), [p](const File& file) {
            return std::find(file.performers.begin(), file.performers.end(), p) != file.performers.end();
        });
        const std::string& destination = first->file->destination();
        // Performers sharing a .glb as their first file would otherwise log to one path; the uid
        // keeps them apart, as in "take.glb.uid3.frames.partial".
        const std::string shared = first->performers.size() > 1 ? ".uid" + std::to_string(performers_[p].uid) : "";
        logs_.push_back(std::make_unique<FrameLog>(destination + shared + ".frames.partial", destination));
    }
}

TakeRecording::~TakeRecording() = default;

bool TakeRecording::add_frame(std::size_t performer, const QuatMsg& msg, double time_s,
                              bool connection_lost) noexcept {
    if (logs_.empty()) return true;
    return logs_[performer]->add(msg, time_s, connection_lost);
}

bool TakeRecording::failed() const noexcept {
    return std::any_of(logs_.begin(), logs_.end(), [](const auto& log) { return log->failed(); });
}

std::string TakeRecording::failure() const {
    for (const auto& log : logs_) {
        if (log->failed()) return log->failure();
    }
    return {};
}

std::string TakeRecording::file_names() const {
    std::string text;
    for (std::size_t k = 0; k < files_.size(); ++k) {
        // Three files read "a, b and c".
        if (k > 0) text += k + 1 == files_.size() ? " and " : ", ";
        text += files_[k].file->destination();
    }
    return text;
}

std::string TakeRecording::performer_name(std::size_t performer) const {
    return performers_.size() > 1 ? "uid " + std::to_string(performers_[performer].uid) : std::string{};
}

int TakeRecording::finish(bool live) {
    int status = 0;
    // A 2 replaces any earlier status; otherwise the first status that is not 0 stays.
    const auto worse = [&status](int other) {
        if (status == 0 || other == 2) status = other;
    };
    std::vector<bool> lost(logs_.size(), false);
    for (std::size_t p = 0; p < logs_.size(); ++p) {
        try {
            logs_[p]->close();
        } catch (const std::exception&) {
            // Only noted here: the files that need this performer are refused one by one below,
            // and the others are still written.
            lost[p] = true;
        }
    }
    // The grid: the first performer's step with frames (or the rate asked),
    // from the first frame of any.
    std::vector<std::unique_ptr<FrameLog::Reader>> readers(logs_.size());
    std::vector<std::vector<double>> times(logs_.size());
    std::vector<std::vector<std::uint64_t>> slots(logs_.size());
    double step_s = fps_ ? 1.0 / *fps_ : 0.0, origin_s = 0;
    bool any_frame = false;
    try {
        for (std::size_t p = 0; p < logs_.size(); ++p) {
            if (lost[p] || logs_[p]->frames() == 0) continue;
            readers[p] = std::make_unique<FrameLog::Reader>(*logs_[p]);
            times[p] = readers[p]->times();
            // Zero stands for a step not yet known, so the first performer with frames sets it and
            // the later ones are laid on that same step.
            if (step_s == 0) step_s = nominal_step_s(times[p]);
            // The earliest first frame of all becomes slot 0, so no performer starts before the
            // grid.
            origin_s = any_frame ? std::min(origin_s, times[p].front()) : times[p].front();
            any_frame = true;
        }
    } catch (const std::exception& e) {
        std::cerr << "pose_relay: " << e.what() << std::endl;
        return 2;
    }
    std::uint64_t grid_slots = 0;
    for (std::size_t p = 0; p < logs_.size(); ++p) {
        if (times[p].empty()) continue;
        slots[p] = lay_on_grid(times[p], origin_s, step_s);
        // Slots never decrease, so the last is the largest. Last slots of 94 and 99 make a grid of
        // 100, and all files get that length.
        grid_slots = std::max(grid_slots, slots[p].back() + 1);
    }

    std::vector<bool> reported(logs_.size(), false);
    for (File& file : files_) {
        const std::string& destination = file.file->destination();
        std::vector<std::size_t> present;  // the file's performers with frames, by their place in it
        bool failed_file = false;
        for (std::size_t place = 0; place < file.performers.size(); ++place) {
            const std::size_t p = file.performers[place];
            if (lost[p]) {
                if (!failed_file) std::cerr << "pose_relay: " << logs_[p]->failure(destination) << std::endl;
                // One lost log rules out the whole file, even if its other performers have frames;
                // a performer that merely sent none is left out and the rest is written.
                failed_file = true;
            } else if (!times[p].empty()) {
                present.push_back(place);
            }
        }
        if (failed_file) {
            worse(2);
            continue;
        }
        const std::string from_whom =
            file.performers.size() == 1 && performers_.size() > 1 ? " from " + performer_name(file.performers[0]) : "";
        if (present.empty()) {
            std::cerr << "pose_relay: no frame came" << from_whom << "; " << destination << " not written"
                      << std::endl;
            worse(no_frame_status);
            continue;
        }
        for (std::size_t place = 0; place < file.performers.size(); ++place) {
            if (std::find(present.begin(), present.end(), place) != present.end()) continue;
            std::cerr << "pose_relay: no frame came from " << performer_name(file.performers[place]) << "; "
                      << destination << " holds the others" << std::endl;
            worse(no_frame_status);
        }
        try {
            file.file->open(grid_slots, step_s);
            for (const std::size_t place : present) {
                const std::size_t p = file.performers[place];
                const auto gaps = lay_performer(*file.file, place, *readers[p], times[p], slots[p], origin_s,
                                                step_s, grid_slots);
                // Every file of a performer holds the same gaps: said once.
                if (!reported[p]) report_gaps(gaps, live, performer_name(p), std::cerr);
                reported[p] = true;
            }
            file.file->end();
            file.file->close();
        } catch (const std::exception& e) {
            // A failure ends this file alone; the loop goes on to the next.
            std::cerr << "pose_relay: " << e.what() << std::endl;
            worse(2);
            continue;
        }
        std::cout << "Wrote " << grid_slots << " frames to " << destination << std::endl;
    }
    return status;
}

}  // namespace relay
