#pragma once
#include <cstdint>
#include <vector>

namespace corvane::media {

// One encoded H.264 picture in Annex-B form: every NAL unit of every layer with its start code.
struct AccessUnit {
    std::vector<std::uint8_t> data;
};

}  // namespace corvane::media
