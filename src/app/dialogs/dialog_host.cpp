// The dialog host: the one pending ModalDialog, drawn in the shared dialog window.

#include "app/dialogs/dialog_host.hpp"

#include <string>

#include "app/app_info.hpp"
#include "app/dialogs/dialog_window.hpp"
#include "app/id_format.hpp"
#include "app/kit/text_field.hpp"
#include "app/overload.hpp"

namespace corvane::app {

namespace {

// There is no catch-all case, so a new dialog kind does not compile until it gets a title here.
// Every case has to return std::string, because std::visit demands one common result type; hence
// the explicit wrapping of the literals.
std::string dialog_title(const ModalDialog& dialog) {
    return std::visit(
        Overload{
            [](const dialog::Preferences&) { return std::string("Preferências do aplicativo"); },
            [](const dialog::ClosePassword&) { return std::string("Confirme a senha"); },
            [](const dialog::UnattendedAccess&) { return std::string("Senha do gestor"); },
            [](const dialog::ManagerConnect&) { return std::string("Conectar sem consentimento"); },
            [](const dialog::About&) { return "Corvane " + std::string(app_version); },
            [](const dialog::RenameDevice&) { return std::string("Renomear dispositivo"); },
            [](const dialog::SendFile&) { return std::string("Escolha o arquivo"); },
            [](const dialog::Enrol&) { return std::string("Registrar este computador"); },
            [](const dialog::ManagerLogin&) { return std::string("Entrar com sua conta"); },
            [](const dialog::ManagerLogout&) { return std::string("Sair da conta de gestor"); },
            [](const dialog::AccessCode& d) { return "ID " + format_support_id(d.device_id); },
            [](const dialog::Unenrol&) { return std::string("Desvincular este computador"); },
        },
        dialog);
}

}  // namespace

std::string_view dialog_kicker(const ModalDialog& dialog) {
    // Indexed by the variant's index, so the entries must follow the order in which ModalDialog
    // lists its kinds.
    static constexpr std::string_view kickers[] = {
        "CONFIGURAÇÕES",    "FECHAR O CORVANE", "ACESSO PERMANENTE",  "ACESSO DO GESTOR",
        "SOBRE",            "SESSÕES RECENTES", "ENVIAR ARQUIVO",     "PORTAL DO GESTOR",
        "PORTAL DO GESTOR", "PORTAL DO GESTOR", "ACESSAR COMPUTADOR", "PORTAL DO GESTOR",
    };
    // Compares the counts only; reordering the kinds of ModalDialog means reordering the table by
    // hand.
    static_assert(std::size(kickers) == std::variant_size_v<ModalDialog>);
    return kickers[dialog.index()];
}

void wipe_secrets(ModalDialog& dialog) {
    // The generic case at the end takes every kind not named above it. A new kind that holds a
    // password therefore needs its own line, as without one it compiles and is left unwiped.
    std::visit(Overload{
                   [](dialog::Preferences& d) {
                       kit::wipe(d.new_password);
                       kit::wipe(d.confirm_password);
                   },
                   [](dialog::ClosePassword& d) { kit::wipe(d.password); },
                   [](dialog::UnattendedAccess& d) {
                       kit::wipe(d.new_password);
                       kit::wipe(d.confirm_password);
                   },
                   [](dialog::ManagerConnect& d) { kit::wipe(d.password); },
                   [](dialog::ManagerLogin& d) { kit::wipe(d.password); },
                   [](dialog::ManagerLogout& d) { kit::wipe(d.password); },
                   [](dialog::Unenrol& d) { kit::wipe(d.password); },
                   [](auto&) {},
               },
               dialog);
}

void show_modal_dialogs(ClientApp& app, const FrameInput& frame) {
    // Every frame, whichever way a dialog went (a button, Escape, an engine or portal event).
    kit::forget_password_edit();
    // Take the value out; the slot stays empty while it is drawn.
    if (!app.modal) return;
    ModalDialog dialog = std::move(*app.modal);
    // Moving the value out leaves the optional engaged, so the reset is what makes the slot read
    // as empty. The test at the end depends on it to notice a dialog opened in the meantime.
    app.modal.reset();

    // Draw it in its window, then act on what the user did with it.
    DialogPass pass;
    const std::string title = dialog_title(dialog);
    begin_dialog_window(dialog_kicker(dialog), title);
    // The drawing code must edit the dialog through `d`: app.modal is empty during the pass, and a
    // value put there counts as a new dialog that replaces this one.
    std::visit([&](auto& d) { draw_dialog(app, d, pass, frame); }, dialog);
    end_dialog_window();
    // Runs in every pass, confirmed or not, so each confirm_dialog has to look at `pass` itself.
    // It can still change keep_open or open another dialog, since both are tested only afterwards.
    std::visit([&](auto& d) { confirm_dialog(app, d, pass); }, dialog);

    // Back only while it stays open and nothing else was opened meanwhile.
    if (pass.keep_open && !app.modal) {
        // Moving the same value back carries what the user has typed into the next frame.
        app.modal = std::move(dialog);
    } else {
        // Reached on closing and also when another dialog took the slot; the passwords are
        // overwritten before the local value is destroyed.
        wipe_secrets(dialog);
    }
}

}  // namespace corvane::app
