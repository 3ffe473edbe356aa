#pragma once
// The fonts of the interface: DejaVu Sans and DejaVu Sans Mono, regular and bold, embedded in the
// program, one ImFont per (face, size) the screens use, built at the UI scale.

#include <cstdint>
#include <span>

#include <imgui.h>

namespace corvane::app {

enum class FontFace : std::uint8_t { Sans, SansBold, Mono, MonoBold };

// The toolkit's default text size ("body") and its heading style, in points.
inline constexpr float body_text_size = 13.0f;
inline constexpr float heading_text_size = 18.0f;

struct FontKey {
    FontFace face;
    float size;  // points
};

// Every (face, size) in the atlas. A screen that needs another size adds it here.
std::span<const FontKey> used_fonts();

// Latin-1, Latin Extended-A and – — “ ” • … € ✓, as ImGui glyph ranges (static storage).
const ImWchar* glyph_ranges();

// Clears `atlas` and adds every used font at `scale` (pixels per point). The caller builds the
// texture and makes font(FontFace::Sans, body_text_size) the default font.
void build_fonts(ImFontAtlas& atlas, float scale);

// The font of (face, size) in the current context's atlas, built by build_fonts(); a size not in the
// table gets the nearest size of that face.
ImFont* font(FontFace face, float size);

}  // namespace corvane::app
