#pragma once
// The guest's decoded picture as a file, so that tests and people can see what the guest sees.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "media/video_decoder.hpp"

namespace corvane::engine_driver {

// Binary PPM (P6): the picture's red, green and blue, alpha dropped. Replaces the file through a
// temporary beside it, so that a reader never sees half a picture.
Result<void, std::string> write_ppm(const std::filesystem::path& path, const media::RgbaPicture& picture);

}  // namespace corvane::engine_driver
