#pragma once
// "Instalar neste computador": copies the running program into the user's program folder and writes
// its menu and desktop shortcuts.

#include <string>
#include <string_view>

#include "app/client_app.hpp"

namespace corvane::app {

namespace install_text {
inline constexpr std::string_view menu_entry = "Instalar neste computador";
inline constexpr std::string_view executable_not_found = "Não foi possível localizar o executável do Corvane.";
inline constexpr std::string_view cannot_create_folder = "Não foi possível criar {}: {}";
inline constexpr std::string_view cannot_copy = "Não foi possível copiar o Corvane: {}";
inline constexpr std::string_view no_menu_folder = "Menu Iniciar não encontrado.";
inline constexpr std::string_view menu_shortcut_failed = "Não foi possível criar o atalho no menu Iniciar: {}";
inline constexpr std::string_view installed = "Corvane instalado em {}. Os atalhos foram criados.";
}  // namespace install_text

// The installer's outcome, as the status line shows it.
struct InstallReport {
    std::string text;
    NoticeLevel level = NoticeLevel::Error;
};

// The steps without the application: the source is $APPIMAGE when set, else the running executable;
// the copy goes to install_dir()/corvane without ever leaving an incomplete file there, the copy it
// replaces becoming corvane.old. Runs on the calling thread and takes as long as the copy.
InstallReport install_program();

// install_program(), its report in the status line; then `portable` asked anew.
void install_application(ClientApp& app);

}  // namespace corvane::app
