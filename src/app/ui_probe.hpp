#pragma once
// A test seam: what the screens drew in the last frame, by label, so that tests can find and click
// widgets. With CORVANE_UI_PROBE naming a file, each frame whose widgets changed writes them there
// as one JSON document (written aside and renamed, so a reader never sees half of it):
//
//   {"frame": N, "window": {"width": W, "height": H},
//    "widgets": [{"label", "kind", "rect": [x, y, width, height], "state": [...], "fill": "#RRGGBB"}]}
//
// Rectangles are in window coordinates (logical pixels); "state" lists what holds of "disabled",
// "hovered", "active", "focused", "checked", "hidden" (drawn in a frame that does not show it, such
// as the first of a window sized to its content); "fill" is present for widgets with a fill of their own.
//
// Every frame, changed or not, also adds the line "N T" to the file of the same name followed by
// ".frames": its number and the monotonic clock in milliseconds, for tests of how steadily the window
// keeps drawing.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace corvane::app {

struct ProbeWidget {
    std::string label;
    std::string kind;  // "text", "button", "field", "checkbox", "image", "window", ...
    float x = 0, y = 0, width = 0, height = 0;
    std::vector<std::string> state;
    std::optional<std::uint32_t> fill;  // 0xRRGGBB

    friend bool operator==(const ProbeWidget&, const ProbeWidget&) = default;
};

class UiProbe {
public:
    explicit UiProbe(std::filesystem::path file) : file_(std::move(file)) {}

    // A widget over the rectangle from `min` to `max`.
    static ProbeWidget widget(std::string label, std::string kind, ImVec2 min, ImVec2 max);

    // The probe named by CORVANE_UI_PROBE, none when the variable is unset or empty.
    static std::optional<UiProbe> from_environment();

    void begin_frame() { current_.clear(); }
    void record(ProbeWidget widget) { current_.push_back(std::move(widget)); }
    // Notes the frame's time; writes its widgets when they differ from the last ones written.
    void end_frame(std::uint64_t frame, ImVec2 window_size);

    const std::vector<ProbeWidget>& widgets() const { return current_; }
    // The first widget of this frame with `label`.
    const ProbeWidget* find(std::string_view label) const;

private:
    void note_frame_time(std::uint64_t frame);

    std::filesystem::path file_;
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, CloseFile> frame_times_;
    std::vector<ProbeWidget> current_;
    std::vector<ProbeWidget> written_;
    ImVec2 written_size_{-1, -1};
};

// The probe the screens report to (none outside tests). UI thread only.
void attach_probe(UiProbe* probe);
UiProbe* attached_probe();

// Reports the item ImGui drew last (its rectangle and interaction state) under `label`.
void probe_last_item(std::string_view label, std::string_view kind, std::optional<std::uint32_t> fill = std::nullopt,
                     bool checked = false);

}  // namespace corvane::app
