/*
 * Turns the platform's monitor list into the numbered displays that capturers are opened by, and
 * gives capture errors their user-facing text. Entries are cleaned and measured first, then
 * sorted, then numbered, since an index is a place in the sorted list. The result has at least one
 * display even when the listing failed.
 */
#include "media/screen_capture.hpp"

#include <algorithm>
#include <string_view>

namespace corvane::media {

std::string CaptureError::text() const {
    switch (kind) {
        case Kind::Unsupported: return "a captura nativa não está disponível nesta plataforma";
        case Kind::Wayland: return "esta sessão Linux usa Wayland; a captura nativa exige uma sessão X11";
        case Kind::MonitorGone: return "o monitor solicitado não existe mais";
        // Only this kind leaves the switch, so `detail` appears in no other text.
        case Kind::Other: break;
    }
    return "não foi possível capturar a área de trabalho: " + detail;
}

namespace {

std::string strip_namespace_prefix(std::string name) {
    constexpr std::string_view prefix = "\\\\.\\";
    std::string_view rest = name;
    while (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
    // `rest` only views `name`, so the remainder is copied out before `name` is destroyed.
    return std::string(rest);
}

// Subtracts in 64 bits because the edges can lie too far apart for 32. From -1920 to 0 gives 1920;
// reversed edges give 0.
std::uint32_t span(std::int32_t from, std::int32_t to) {
    const auto diff = static_cast<std::int64_t>(to) - from;
    return diff < 0 ? 0 : static_cast<std::uint32_t>(diff);
}

}  // namespace

std::vector<DisplayInfo> order_displays(const Result<std::vector<MonitorEntry>, std::string>& monitors,
                                        std::int32_t screen_width, std::int32_t screen_height) {
    std::vector<DisplayInfo> displays;
    if (monitors) {
        for (const auto& m : *monitors) {
            DisplayInfo d;
            d.name = strip_namespace_prefix(m.name);
            d.x = m.left;
            d.y = m.top;
            d.width = span(m.left, m.right);
            d.height = span(m.top, m.bottom);
            d.primary = m.left == 0 && m.top == 0;
            displays.push_back(std::move(d));
        }
    }
    if (displays.empty()) {
        DisplayInfo fallback;
        fallback.name = "Tela principal";
        // Zero and negative sizes become 1 before the cast, which would otherwise turn -1 into
        // 4294967295.
        fallback.width = static_cast<std::uint32_t>(screen_width < 2 ? 1 : screen_width);
        fallback.height = static_cast<std::uint32_t>(screen_height < 2 ? 1 : screen_height);
        fallback.primary = true;
        displays.push_back(std::move(fallback));
        return displays;
    }
    // Primary outranks position: monitors at x = -1920 and x = 0 come out with the one at 0 first.
    std::stable_sort(displays.begin(), displays.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
        if (a.primary != b.primary) return a.primary;
        if (a.x != b.x) return a.x < b.x;
        return a.y < b.y;
    });
    for (std::size_t i = 0; i < displays.size(); ++i) displays[i].index = static_cast<std::int32_t>(i);
    return displays;
}

}  // namespace corvane::media
