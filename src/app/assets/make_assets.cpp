// Draws the program's icon and logo. Not part of the build: run it by hand when the pictures change,
// from the repository's root:
//
//   g++ -std=c++20 -O2 -I/usr/include/stb src/app/assets/make_assets.cpp -lstb -o /tmp/make_assets
//   /tmp/make_assets src/app/assets
//
// The icon is a red rounded square with a white open ring; the logo is the same mark followed by the
// word "Corvane" in DejaVu Sans Bold, "Cor" in ink and "vane" in brand red, on a transparent background.

#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};
constexpr Rgb brand_red{0xEF, 0x23, 0x29};
constexpr Rgb ink{0x17, 0x20, 0x36};
constexpr Rgb white{255, 255, 255};

struct Canvas {
    int width, height;
    std::vector<double> rgba;  // premultiplied, 0..255
    Canvas(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0.0) {}

    // Paints `colour` over the pixel with the given coverage (0..1).
    void blend(int x, int y, Rgb colour, double coverage) {
        if (coverage <= 0) return;
        double* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        const double a = std::min(coverage, 1.0);
        p[0] = colour.r * a + p[0] * (1 - a);
        p[1] = colour.g * a + p[1] * (1 - a);
        p[2] = colour.b * a + p[2] * (1 - a);
        p[3] = 255 * a + p[3] * (1 - a);
    }

    void save(const std::string& path) const {
        std::vector<std::uint8_t> out(rgba.size());
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            const double a = rgba[i + 3];
            for (int c = 0; c < 3; ++c)
                out[i + c] = static_cast<std::uint8_t>(a > 0 ? std::lround(std::min(255.0, rgba[i + c] * 255 / a)) : 0);
            out[i + 3] = static_cast<std::uint8_t>(std::lround(a));
        }
        stbi_write_png(path.c_str(), width, height, 4, out.data(), width * 4);
    }
};

// Coverage of a pixel by a shape given as a signed distance (negative inside), one pixel of smoothing.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

double rounded_square_distance(double x, double y, double cx, double cy, double half, double radius) {
    const double qx = std::abs(x - cx) - (half - radius);
    const double qy = std::abs(y - cy) - (half - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// An open ring: an annulus with a gap around the positive x axis, with round ends.
double open_ring_distance(double x, double y, double cx, double cy, double radius, double thickness, double gap) {
    const double dx = x - cx, dy = y - cy;
    const double angle = std::atan2(dy, dx);
    if (std::abs(angle) > gap) return std::abs(std::hypot(dx, dy) - radius) - thickness / 2;
    double best = 1e9;
    for (double end : {gap, -gap}) {
        const double ex = cx + radius * std::cos(end), ey = cy + radius * std::sin(end);
        best = std::min(best, std::hypot(x - ex, y - ey) - thickness / 2);
    }
    return best;
}

void draw_mark(Canvas& canvas, double left, double top, double size) {
    const double cx = left + size / 2, cy = top + size / 2;
    for (int y = static_cast<int>(top); y < static_cast<int>(top + size); ++y) {
        for (int x = static_cast<int>(left); x < static_cast<int>(left + size); ++x) {
            const double px = x + 0.5, py = y + 0.5;
            canvas.blend(x, y, brand_red, coverage(rounded_square_distance(px, py, cx, cy, size / 2, size * 0.22)));
            canvas.blend(x, y, white,
                         coverage(open_ring_distance(px, py, cx, cy, size * 0.26, size * 0.11, 0.75)));
            canvas.blend(x, y, white, coverage(std::hypot(px - (cx + size * 0.26), py - cy) - size * 0.065));
        }
    }
}

void draw_text(Canvas& canvas, const stbtt_fontinfo& font, const std::string& text, double x, double baseline,
               double pixel_height, Rgb colour, double* advance_out) {
    const float scale = stbtt_ScaleForPixelHeight(&font, static_cast<float>(pixel_height));
    double pen = x;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int ch = static_cast<unsigned char>(text[i]);
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&font, ch, &advance, &bearing);
        int w = 0, h = 0, xoff = 0, yoff = 0;
        const float shift = static_cast<float>(pen - std::floor(pen));
        unsigned char* bitmap = stbtt_GetCodepointBitmapSubpixel(&font, scale, scale, shift, 0, ch, &w, &h, &xoff, &yoff);
        for (int by = 0; by < h; ++by) {
            for (int bx = 0; bx < w; ++bx) {
                const int cx = static_cast<int>(std::floor(pen)) + xoff + bx;
                const int cy = static_cast<int>(baseline) + yoff + by;
                if (cx >= 0 && cy >= 0 && cx < canvas.width && cy < canvas.height)
                    canvas.blend(cx, cy, colour, bitmap[by * w + bx] / 255.0);
            }
        }
        stbtt_FreeBitmap(bitmap, nullptr);
        pen += advance * scale;
        if (i + 1 < text.size())
            pen += stbtt_GetCodepointKernAdvance(&font, ch, static_cast<unsigned char>(text[i + 1])) * scale;
    }
    *advance_out = pen - x;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: make_assets PASTA\n");
        return 2;
    }
    const std::string folder = argv[1];

    Canvas icon(1120, 1120);
    draw_mark(icon, 40, 40, 1040);
    icon.save(folder + "/corvane-icon.png");

    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", std::ios::binary);
    std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    stbtt_fontinfo font;
    if (ttf.empty() || !stbtt_InitFont(&font, ttf.data(), 0)) {
        std::fprintf(stderr, "DejaVuSans-Bold.ttf não encontrada\n");
        return 1;
    }
    Canvas logo(1636, 307);
    draw_mark(logo, 8, 8, 291);
    double first = 0, second = 0;
    draw_text(logo, font, "Cor", 340, 258, 318, ink, &first);
    draw_text(logo, font, "vane", 340 + first, 258, 318, brand_red, &second);
    logo.save(folder + "/corvane-logo.png");
    std::printf("texto até x=%.0f\n", 340 + first + second);
    return 0;
}
