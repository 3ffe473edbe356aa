/*
 * Loads the embedded typefaces into an ImGui atlas and finds them again by face and size. The
 * table below drives both halves: build_fonts() adds one font per entry, and font() picks an entry
 * and uses its index in the atlas. The two agree only while nothing else is added to the atlas
 * ahead of these fonts.
 */
#include "app/kit/fonts.hpp"

#include <cmath>

#include "app/embedded_assets.hpp"

namespace corvane::app {

namespace {

constexpr FontKey used[] = {
    {FontFace::Sans, 9},      {FontFace::Sans, 10},     {FontFace::Sans, 11},     {FontFace::Sans, 12},
    {FontFace::Sans, 13},     {FontFace::Sans, 15},     {FontFace::Sans, 18},     {FontFace::Sans, 20},
    {FontFace::SansBold, 10}, {FontFace::SansBold, 11}, {FontFace::SansBold, 12}, {FontFace::SansBold, 13},
    {FontFace::SansBold, 15}, {FontFace::SansBold, 18}, {FontFace::SansBold, 20}, {FontFace::SansBold, 24},
    {FontFace::Mono, 11},     {FontFace::Mono, 13},     {FontFace::MonoBold, 22}, {FontFace::MonoBold, 28},
    {FontFace::MonoBold, 34}, {FontFace::MonoBold, 40},
};

std::span<const std::uint8_t> face_data(FontFace face) {
    switch (face) {
        case FontFace::Sans: return assets::sans_ttf();
        case FontFace::SansBold: return assets::sans_bold_ttf();
        case FontFace::Mono: return assets::mono_ttf();
        case FontFace::MonoBold: return assets::mono_bold_ttf();
    }
    // Reached only by a value outside the enumeration.
    return assets::sans_ttf();
}

}  // namespace

std::span<const FontKey> used_fonts() { return used; }

const ImWchar* glyph_ranges() {
    // Built once and kept for the whole run, because the atlas stores the pointer to the ranges
    // and not a copy.
    static const ImVector<ImWchar> ranges = [] {
        // Pairs of first and last character, both included, ended by a zero.
        static const ImWchar latin[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0};
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(latin);
        builder.AddText("–—“”•…€✓");
        ImVector<ImWchar> out;
        builder.BuildRanges(&out);
        return out;
    }();
    return ranges.Data;
}

void build_fonts(ImFontAtlas& atlas, float scale) {
    // Without this a second build, at another scale, would append its fonts behind the old ones
    // and font() would still return those.
    atlas.Clear();
    for (std::size_t i = 0; i < std::size(used); ++i) {
        const auto data = face_data(used[i].face);
        ImFontConfig config;
        // The data is part of the program, so the atlas must not free it.
        config.FontDataOwnedByAtlas = false;
        config.OversampleH = 2;
        config.OversampleV = 1;
        // ImGui only reads the data, but its interface takes a mutable pointer.
        atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()), static_cast<int>(data.size()),
                                              std::round(used[i].size * scale), &config, glyph_ranges());
    }
}

ImFont* font(FontFace face, float size) {
    // The table's size stands for "nothing found yet".
    std::size_t best = std::size(used);
    for (std::size_t i = 0; i < std::size(used); ++i) {
        if (used[i].face != face) continue;
        // The strict comparison keeps the earlier entry on a tie: Sans 14 is one point from both
        // 13 and 15 and gets 13.
        if (best == std::size(used) || std::abs(used[i].size - size) < std::abs(used[best].size - size)) best = i;
    }
    // build_fonts() adds the fonts in the order of the table.
    const ImVector<ImFont*>& fonts = ImGui::GetIO().Fonts->Fonts;
    // Null when the face has no entry or the atlas has not been filled yet.
    return best < static_cast<std::size_t>(fonts.Size) ? fonts[static_cast<int>(best)] : nullptr;
}

}  // namespace corvane::app
