#pragma once
// The dialog host's working parts, shared by the files that draw each kind of dialog.

#include <string_view>

#include "app/client_app.hpp"

namespace corvane::app {

// What one drawing pass of the pending dialog decided; lives for one frame.
struct DialogPass {
    bool keep_open = true;
    bool confirm = false;
    bool alternate = false;  // a second action: the manager-password link, browse
};

// Kicker and title of each kind, as the window shows them.
std::string_view dialog_kicker(const ModalDialog& dialog);

// Each kind draws its body and button row into the open dialog window and then,
// after the window, performs its confirm action. `frame` carries this frame's keys.
void draw_dialog(ClientApp& app, dialog::Preferences& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::Preferences& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::UnattendedAccess& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::UnattendedAccess& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::About& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::About& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::AccessCode& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::AccessCode& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::ManagerConnect& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::ManagerConnect& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::ClosePassword& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::ClosePassword& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::SendFile& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::SendFile& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::Enrol& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::Enrol& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::ManagerLogin& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::ManagerLogin& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::ManagerLogout& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::ManagerLogout& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::Unenrol& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::Unenrol& d, DialogPass& pass);
void draw_dialog(ClientApp& app, dialog::RenameDevice& d, DialogPass& pass, const FrameInput& frame);
void confirm_dialog(ClientApp& app, dialog::RenameDevice& d, DialogPass& pass);

// Empties every password the dialog holds, overwriting its characters.
void wipe_secrets(ModalDialog& dialog);

// Runs the host for this frame: takes the pending dialog out, draws it, performs its confirm action,
// and puts it back only when it stays open and no other dialog was opened meanwhile.
void show_modal_dialogs(ClientApp& app, const FrameInput& frame);

}  // namespace corvane::app
