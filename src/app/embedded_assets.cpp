/*
 * Puts six files from the build machine into the executable and hands each out as a span of bytes.
 * For each file, a top-level assembler block writes a begin label, the raw bytes and an end label,
 * and the C++ arrays declared after it bind to those labels. A span is therefore just two
 * addresses: nothing is opened or copied at run time, and the bytes last as long as the program.
 */
#include "app/embedded_assets.hpp"

// Each file is copied into the read-only data by the assembler; the build names the paths
// (CMakeLists.txt) and rebuilds this file when one of them changes.
#define CORVANE_EMBED(name, path)                                                              \
    __asm__(".pushsection .rodata\n"                                                           \
            ".balign 16\n"                                                                     \
            ".global corvane_asset_" #name "_begin\n"                                          \
            "corvane_asset_" #name "_begin:\n"                                                 \
            ".incbin \"" path "\"\n"                                                           \
            ".global corvane_asset_" #name "_end\n"                                            \
            "corvane_asset_" #name "_end:\n"                                                   \
            ".byte 0\n"                                                                        \
            ".popsection\n");                                                                  \
    extern "C" const std::uint8_t corvane_asset_##name##_begin[];                              \
    extern "C" const std::uint8_t corvane_asset_##name##_end[];                                \
    std::span<const std::uint8_t> name() {                                                     \
        return {corvane_asset_##name##_begin, corvane_asset_##name##_end};                     \
    }

namespace corvane::app::assets {

// The end label stands before the closing zero byte, so a file of 10 bytes gives a span of size 10
// with a 0 just past it.
CORVANE_EMBED(icon_png, CORVANE_ICON_PNG)
CORVANE_EMBED(logo_png, CORVANE_LOGO_PNG)
CORVANE_EMBED(sans_ttf, CORVANE_FONT_SANS)
CORVANE_EMBED(sans_bold_ttf, CORVANE_FONT_SANS_BOLD)
CORVANE_EMBED(mono_ttf, CORVANE_FONT_MONO)
CORVANE_EMBED(mono_bold_ttf, CORVANE_FONT_MONO_BOLD)

}  // namespace corvane::app::assets
