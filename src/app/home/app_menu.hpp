#pragma once
// The application menu: the "•••" button at the right end of the top bar and its drop-down, the way
// to the settings and portal dialogs, the fleet, connecting as a manager, installing the program and
// the about box.

#include "app/client_app.hpp"

namespace corvane::app {

namespace menu_text {
inline constexpr std::string_view button = "•••";
inline constexpr std::string_view title = "Corvane";
inline constexpr std::string_view subtitle = "Acesso remoto";
inline constexpr std::string_view preferences = "Configurações do aplicativo";
inline constexpr std::string_view unattended = "Acesso permanente do gestor";
inline constexpr std::string_view enrolled_in = "Registrado em {} ✓";
inline constexpr std::string_view enrolled = "Registrado no portal do gestor ✓";
inline constexpr std::string_view unenrol = "Desvincular este computador…";
inline constexpr std::string_view enrol = "Registrar no portal do gestor";
inline constexpr std::string_view fleet = "Meu parque (portal do gestor)";
inline constexpr std::string_view sign_out = "Sair da conta de gestor…";
inline constexpr std::string_view sign_in = "Entrar no portal do gestor";
inline constexpr std::string_view connect_as_manager = "Conectar como gestor";
inline constexpr std::string_view about = "Sobre o Corvane";
}  // namespace menu_text

// The button, placed with its right edge at `right` (screen x), and the menu while it is open.
void show_app_menu_button(ClientApp& app, float right);

// The width of the button as drawn.
float app_menu_button_width();

}  // namespace corvane::app
