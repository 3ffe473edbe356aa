// Stand-ins for the screens and actions that are not built yet. Each moves to a file of its own when
// its screen is built; until then the window shows the essentials of this computer (its name, support
// ID and access code, and the status line) so that it can be reached.

#include <string>

#include "app/id_format.hpp"
#include "app/kit/fonts.hpp"
#include "app/screens.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

void label(const std::string& text, FontFace face = FontFace::Sans, float size = body_text_size) {
    ImGui::PushFont(font(face, size));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopFont();
    probe_last_item(text, "text");
}

void host_essentials(ClientApp& app, bool modal_open) {
    ImGui::BeginDisabled(modal_open);
    label(app.computer_line, FontFace::SansBold, 15);
    label(app.support_id ? format_support_id(*app.support_id) : std::string("Gerando código…"), FontFace::MonoBold, 34);
    label(app.access_code ? format_access_code(*app.access_code) : std::string("— — —"), FontFace::MonoBold, 22);
    if (app.status_message) label(app.status_message->text);
    ImGui::EndDisabled();
}

}  // namespace


void show_quick_support_window(ClientApp& app, bool modal_open) { host_essentials(app, modal_open); }

}  // namespace corvane::app
