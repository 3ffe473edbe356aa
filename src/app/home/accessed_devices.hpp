#pragma once
// The devices this user reached before: card models from the saved sessions (with their presence
// and, when the manager's fleet knows them, their group and company), what the list's actions do, and
// the section that lists them on the home screen.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/client_app.hpp"
#include "app/device_list.hpp"

namespace corvane::app {

namespace accessed_text {
inline constexpr std::string_view kicker = "DISPOSITIVOS ACESSADOS";
inline constexpr std::string_view refresh_status = "Atualizar status";
inline constexpr std::string_view empty_title = "Os computadores que você acessar aparecem aqui";
inline constexpr std::string_view empty_hint = "Conecte-se a um dispositivo para salvá-lo como card.";
inline constexpr std::string_view nothing_found = "Nenhum dispositivo encontrado para essa busca.";
inline constexpr std::string_view unnamed = "Dispositivo remoto";
inline constexpr std::string_view online = "Online";
inline constexpr std::string_view offline = "Offline";
inline constexpr std::string_view checking = "Verificando…";
}  // namespace accessed_text

// "agora", "há {} min", "há {} h" or "há {} dias" for a last use at `last_used_ms` seen at `now_ms`
// (both Unix milliseconds).
std::string access_age_text(std::int64_t now_ms, std::uint64_t last_used_ms);

// What the models of the saved sessions read besides the sessions themselves.
struct RecentDeviceSources {
    const Fleet* fleet = nullptr;
    const std::map<std::string, PresenceEntry>* presence = nullptr;
    std::string_view manager_company;
    std::int64_t now_ms = 0;
};

DeviceCardModel recent_device_model(const SavedSession& session, const RecentDeviceSources& sources);

// The models of `sessions` in their order, those failing the search left out.
std::vector<DeviceCardModel> recent_device_models(std::span<const SavedSession> sessions,
                                                  const RecentDeviceSources& sources, std::string_view search);
// The same for the application's own saved sessions, search text and wall clock.
std::vector<DeviceCardModel> recent_device_models(const ClientApp& app);

// What a click in the accessed-devices list does.
void apply_recent_device_action(ClientApp& app, DeviceCardAction action);

// The home screen's section: header row with its toolbar, then the list or its empty state.
void show_accessed_devices(ClientApp& app);

}  // namespace corvane::app
