#pragma once
// The signed-in manager's fleet: counters, search, and the devices in one section per portal group
// and a last one for devices without a group.

#include <string>
#include <string_view>
#include <vector>

#include "app/client_app.hpp"
#include "app/device_list.hpp"
#include "app/fleet/fleet_sections.hpp"

namespace corvane::app {

namespace fleet_text {
inline constexpr std::string_view heading = "Meu parque";
inline constexpr std::string_view sign_out = "Sair da conta…";
inline constexpr std::string_view refresh = "Atualizar";
inline constexpr std::string_view loading = "Carregando seu parque…";
inline constexpr std::string_view devices = "Dispositivos";
inline constexpr std::string_view online = "Online";
inline constexpr std::string_view offline = "Offline";
inline constexpr std::string_view groups = "Grupos";
inline constexpr std::string_view no_group = "Sem grupo";
inline constexpr std::string_view nothing_found = "Nenhum dispositivo encontrado para essa busca.";
inline constexpr std::string_view no_devices = "Nenhum dispositivo registrado na sua conta.";
}  // namespace fleet_text

// The empty state's text for the search as typed.
std::string_view fleet_empty_text(std::string_view search);

}  // namespace corvane::app
