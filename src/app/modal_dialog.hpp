#pragma once
// The one pending dialog of the application: a tagged value whose variants carry only the texts and
// flags their fields edit. Opening a dialog stores a value in ClientApp::modal, replacing any other.

#include <string>
#include <variant>

#include "app/secret_text.hpp"

namespace corvane::app {

namespace dialog {
struct Preferences {
    SecretText new_password;
    SecretText confirm_password;
    std::string error;
    bool start_on_login = false;
    bool remove_password = false;
};
struct ClosePassword {
    SecretText password;
    std::string error;
};
struct UnattendedAccess {
    SecretText new_password;
    SecretText confirm_password;
    std::string message;
};
struct ManagerConnect {
    std::string device_id;
    SecretText password;
};
struct About {};
struct RenameDevice {
    std::string code;
    std::string name;
};
struct SendFile {
    std::string path;
    // Why "Procurar arquivo…" showed nothing; empty until it failed.
    std::string browse_error;
};
struct Enrol {
    std::string code;
    std::string message;
};
struct ManagerLogin {
    std::string email;
    SecretText password;
    std::string message;
};
struct ManagerLogout {
    SecretText password;
    std::string message;
};
struct AccessCode {
    std::string device_id;
    std::string code;
};
struct Unenrol {
    std::string email;
    SecretText password;
    std::string message;
};
}  // namespace dialog

using ModalDialog =
    std::variant<dialog::Preferences, dialog::ClosePassword, dialog::UnattendedAccess, dialog::ManagerConnect,
                 dialog::About, dialog::RenameDevice, dialog::SendFile, dialog::Enrol, dialog::ManagerLogin,
                 dialog::ManagerLogout, dialog::AccessCode, dialog::Unenrol>;

}  // namespace corvane::app
