// The end of a run that records: each recording finished and moved into
// place, its failure or its frames said, the stream's gaps said once.
#pragma once

#include "files/frame_recorder.hpp"

#include <span>

namespace relay {

// The exit status of a recording that got no frame, so wrote no file.
inline constexpr int no_frame_status = 3;

// Finishes every recording (one that fails does not keep the others from
// being written). live: the frames came from the service (see report_gaps).
// The exit status: 0; 2 when a file cannot be written; no_frame_status when no
// frame came (no file is written then).
int finish_recordings(std::span<FrameRecorder* const> recordings, bool live);

}  // namespace relay
