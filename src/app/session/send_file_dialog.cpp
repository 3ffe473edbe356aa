// The send-file dialog: browse with the native dialog, or type a path, and hand it to the session.

#include <string>

#include "app/client_app.hpp"
#include "app/dialogs/dialog_host.hpp"
#include "app/dialogs/dialog_window.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/text_rules.hpp"

namespace corvane::app {

namespace {

namespace send_file_text {
constexpr std::string_view explanation =
    "O outro computador precisa confirmar o recebimento. Limite de 20 MB por arquivo.";
constexpr std::string_view browse = "Procurar arquivo…";
constexpr std::string_view no_file_dialog =
    "Este sistema não tem a janela de escolha de arquivos (GTK indisponível). Informe o caminho completo.";
constexpr std::string_view or_type = "ou informe o caminho completo";
constexpr std::string_view cancel = "Cancelar";
constexpr std::string_view send = "Enviar";
}  // namespace send_file_text

// Trimmed, then the double quotes of a path pasted in quotes taken off both ends.
std::string path_to_send(std::string_view typed) {
    std::string path = trim_white_space(typed);
    const auto first = path.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const auto last = path.find_last_not_of('"');
    return path.substr(first, last - first + 1);
}

}  // namespace

void draw_dialog(ClientApp&, dialog::SendFile& d, DialogPass& pass, const FrameInput&) {
    const float width = dialog_content_width();
    kit::wrapped_label(send_file_text::explanation);
    kit::space(8);
    if (kit::button(send_file_text::browse, ImVec2(width / ui_scale(), 30))) pass.alternate = true;
    if (!d.browse_error.empty()) {
        kit::space(4);
        kit::wrapped_label(d.browse_error, FontFace::Sans, 11, colors::danger);
    }
    kit::space(6);
    kit::label(send_file_text::or_type, FontFace::Sans, 11, colors::muted);
    kit::text_field("caminho-do-arquivo", d.path, "", width);
    kit::space(10);
    if (kit::button(send_file_text::cancel)) pass.keep_open = false;
    ImGui::SameLine();
    ImGui::BeginDisabled(trim_white_space(d.path).empty());
    if (kit::button(send_file_text::send, ImVec2(0, 0), kit::confirm_look())) pass.confirm = true;
    ImGui::EndDisabled();
}

void confirm_dialog(ClientApp& app, dialog::SendFile& d, DialogPass& pass) {
    if (pass.alternate) {
        // Without a file dialog to show, the dialog stays open to say so and to take a typed path.
        if (app.session && !app.engine().choose_file_to_send(app.session->session_id, app.event_sink())) {
            d.browse_error = std::string(send_file_text::no_file_dialog);
            return;
        }
        pass.keep_open = false;
        return;
    }
    if (!pass.confirm) return;
    pass.keep_open = false;
    if (app.session) app.session->send(SessionCommand::SendFile{path_to_send(d.path)});
}

}  // namespace corvane::app
