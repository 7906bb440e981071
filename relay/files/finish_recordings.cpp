/*
 * Finishes a run's recordings one by one, reporting each on its own line and folding the outcomes
 * into one exit status.
 */
#include "files/finish_recordings.hpp"

#include "files/gap_report.hpp"

#include <exception>
#include <iostream>
#include <optional>

namespace relay {

int finish_recordings(std::span<FrameRecorder* const> recordings, bool live) {
    int status = 0;
    std::optional<RecordingSummary> written;
    for (FrameRecorder* recording : recordings) {
        RecordingSummary summary;
        try {
            summary = recording->finish();
        } catch (const std::exception& e) {
            std::cerr << "pose_relay: " << e.what() << std::endl;
            status = 2;
            continue;
        }
        if (summary.slots == 0) {
            std::cerr << "pose_relay: no frame came; " << recording->destination() << " not written" << std::endl;
            // A write failure outranks an empty recording: 2 stays if it came first and replaces
            // this status if it comes later.
            if (status == 0) status = no_frame_status;
            continue;
        }
        // Every recording lays the same frames on the same grid: its gaps are said once.
        if (!written) report_gaps(summary, live, std::cerr);
        std::cout << "Wrote " << summary.slots << " frames to " << recording->destination() << std::endl;
        // Set only after a recording is written, so a failed or empty one leaves the gaps to the
        // next.
        written = summary;
    }
    return status;
}

}  // namespace relay
