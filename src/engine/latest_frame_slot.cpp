/*
 * Creates the slot where LatestFrame is complete, as make_shared requires.
 */
#include "engine/latest_frame_slot.hpp"

#include "media/video_decoder.hpp"

namespace corvane {

LatestFrameSlot make_latest_frame_slot() { return std::make_shared<media::LatestFrame>(); }

}  // namespace corvane
