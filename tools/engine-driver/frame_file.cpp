/*
 * Writes a picture as a PPM file in two steps: the colour bytes are packed in memory and written
 * to a temporary file, which is then renamed over the target.
 */
#include "frame_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace corvane::engine_driver {

Result<void, std::string> write_ppm(const std::filesystem::path& path, const media::RgbaPicture& picture) {
    const std::size_t pixels = std::size_t(picture.width) * picture.height;
    if (picture.rgba.size() < pixels * 4) return fail(std::string("imagem incompleta"));
    std::vector<char> rgb(pixels * 3);
    // Pixel 1 copies bytes 4 to 6 of the source to bytes 3 to 5, skipping the alpha at byte 3.
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&rgb[i * 3], &picture.rgba[i * 4], 3);

    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
        out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
        if (!out.flush()) return fail(std::string("não foi possível gravar ") + temporary.string() + ": " + std::strerror(errno));
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return fail(error.message());
    return {};
}

}  // namespace corvane::engine_driver
