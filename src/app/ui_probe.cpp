/*
 * Gathers the widgets that screens report during a frame and writes them out as JSON when
 * something changed. Reports go through one file-wide pointer and return at once when it is null,
 * so drawing code can call them unconditionally. Each report reads ImGui's last-item data and so
 * must directly follow the item it describes. A frame runs from begin_frame() through the reports
 * to end_frame(), which compares them with the last snapshot that reached the file.
 */
#include "app/ui_probe.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <imgui_internal.h>

#include "core/json.hpp"
#include "core/json_writer.hpp"

namespace corvane::app {

namespace {

// Borrowed, not owned: attach nullptr before the probe is destroyed, or later reports would follow
// a dangling pointer.
UiProbe* current_probe = nullptr;

std::string hex_colour(std::uint32_t rgb) {
    // Eight bytes fit "#", six digits and the NUL; the mask below keeps it to six digits, so 0xFF
    // gives "#0000FF".
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFFu);
    return text;
}

Json widget_json(const ProbeWidget& w) {
    Json out = Json::object();
    out["label"] = w.label;
    out["kind"] = w.kind;
    out["rect"] = Json::array({w.x, w.y, w.width, w.height});
    out["state"] = w.state;
    if (w.fill) out["fill"] = hex_colour(*w.fill);
    return out;
}

}  // namespace

std::optional<UiProbe> UiProbe::from_environment() {
    const char* path = std::getenv("CORVANE_UI_PROBE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return UiProbe(path);
}

void UiProbe::note_frame_time(std::uint64_t frame) {
    // Opened on the first frame and kept open; a failed open is tried again next frame. Append
    // mode keeps lines already in the file.
    if (!frame_times_) frame_times_.reset(std::fopen((file_.string() + ".frames").c_str(), "a"));
    if (!frame_times_) return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::fprintf(frame_times_.get(), "%llu %lld\n", static_cast<unsigned long long>(frame),
                 static_cast<long long>(now.count()));
    // Without the flush, lines would sit in the stdio buffer and a reader would see them late.
    std::fflush(frame_times_.get());
}

void UiProbe::end_frame(std::uint64_t frame, ImVec2 window_size) {
    note_frame_time(frame);
    // The written size starts at -1 by -1, so the first frame is written even when it has no
    // widgets.
    if (current_ == written_ && window_size.x == written_size_.x && window_size.y == written_size_.y) return;
    Json document = Json::object();
    document["frame"] = frame;
    document["window"] = Json{{"width", window_size.x}, {"height", window_size.y}};
    Json widgets = Json::array();
    for (const auto& w : current_) widgets.push_back(widget_json(w));
    document["widgets"] = std::move(widgets);

    const auto temporary = std::filesystem::path(file_.string() + ".tmp");
    {
        // The inner scope closes the stream before the rename, so buffered output is not still
        // pending when the file takes its final name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << write_json(document) << '\n';
        if (!out) return;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file_, error);
    if (error) return;
    // Remembered only after the rename succeeded: a failed write is tried again next frame even if
    // nothing changes.
    written_ = current_;
    written_size_ = window_size;
}

ProbeWidget UiProbe::widget(std::string label, std::string kind, ImVec2 min, ImVec2 max) {
    ProbeWidget w;
    w.label = std::move(label);
    w.kind = std::move(kind);
    w.x = min.x;
    w.y = min.y;
    w.width = max.x - min.x;
    w.height = max.y - min.y;
    return w;
}

// The pointer leads into the frame's list; the next record() or begin_frame() may invalidate it.
const ProbeWidget* UiProbe::find(std::string_view label) const {
    for (const auto& w : current_) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

void attach_probe(UiProbe* probe) { current_probe = probe; }

UiProbe* attached_probe() { return current_probe; }

void probe_last_item(std::string_view label, std::string_view kind, std::optional<std::uint32_t> fill, bool checked) {
    if (current_probe == nullptr) return;
    const ImGuiContext& g = *GImGui;
    ProbeWidget widget =
        UiProbe::widget(std::string(label), std::string(kind), g.LastItemData.Rect.Min, g.LastItemData.Rect.Max);
    if (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) widget.state.emplace_back("disabled");
    // Without this flag ImGui reports a disabled item as not hovered.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) widget.state.emplace_back("hovered");
    if (ImGui::IsItemActive()) widget.state.emplace_back("active");
    if (ImGui::IsItemFocused()) widget.state.emplace_back("focused");
    if (checked) widget.state.emplace_back("checked");
    // A window sized to its content is measured in a first frame it does not show: its widgets are
    // not where they will be.
    if (g.CurrentWindow != nullptr && (g.CurrentWindow->Hidden || g.CurrentWindow->HiddenFramesCannotSkipItems > 0))
        widget.state.emplace_back("hidden");
    widget.fill = fill;
    current_probe->record(std::move(widget));
}

}  // namespace corvane::app
