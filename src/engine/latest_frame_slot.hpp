#pragma once
// The newest decoded remote picture of one session, shared between the session's decoder and the viewer.

#include <memory>

namespace corvane::media {
class LatestFrame;
}

namespace corvane {

using LatestFrameSlot = std::shared_ptr<media::LatestFrame>;

// A new, empty slot.
LatestFrameSlot make_latest_frame_slot();

}  // namespace corvane
