#pragma once
// The shared device list of the home screen and the fleet screen: one model per device, drawn as
// table rows or as a grid of cards, the one action the user chose this frame, the search rule and
// the search field. Nothing survives a frame here; the caller owns the view, query and removal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/app_tab.hpp"

namespace corvane::app {

struct DeviceCardModel {
    std::string code;
    std::string name;
    std::string status;
    std::string detail;
    // Present for saved sessions only: the name the user gave (possibly empty).
    std::optional<std::string> saved_name;
    std::optional<std::string> group;
    std::optional<std::string> company;
    std::uint32_t colour = 0;  // 0xRRGGBB
    bool has_code = false;
    bool online = false;
};

namespace device_action {
struct Connect {
    std::string code;
};
struct Rename {
    std::string code;
    std::string name;
};
struct AskRemove {
    std::string code;
};
struct ConfirmRemove {
    std::string code;
};
struct CancelRemove {};
}  // namespace device_action

using DeviceCardAction = std::variant<device_action::Connect, device_action::Rename, device_action::AskRemove,
                                      device_action::ConfirmRemove, device_action::CancelRemove>;

namespace device_list_text {
inline constexpr std::string_view search_hint = "Buscar por nome, ID, grupo ou empresa";
inline constexpr std::string_view clear_search = "Limpar busca";
inline constexpr std::string_view connect = "Conectar";
inline constexpr std::string_view remove_from_list = "Remover da lista";
inline constexpr std::string_view rename = "Renomear";
inline constexpr std::string_view ask_remove = "Remover?";
inline constexpr std::string_view remove = "Remover";
inline constexpr std::string_view cancel = "Cancelar";
inline constexpr std::string_view no_group = "Sem grupo";
inline constexpr std::string_view headers[] = {"DISPOSITIVO", "GRUPO · EMPRESA", "STATUS", "DETALHE"};
}  // namespace device_list_text

// Whether `model` passes the query: a query of ASCII digits (white space between them allowed) is
// looked up in the support ID only; any other query in the name, group, company or detail, ignoring
// case. An empty query (after trimming) passes everything.
bool match_device_search(const DeviceCardModel& model, std::string_view query);

// The same rule with the query prepared once, for a whole list.
class DeviceSearch {
public:
    explicit DeviceSearch(std::string_view query);
    bool matches(const DeviceCardModel& model) const;

private:
    std::string query_;   // trimmed and lower-cased
    std::string digits_;  // set only for a digit query
};

// The number of card columns in `width` points (unscaled).
int card_columns(float width);

// The height `show_device_list` takes for `count` models in `view` at `width` pixels, drawn or not.
float device_list_height(std::size_t count, DeviceView view, float width);

// Draws the models in `view` and returns what was clicked (only those in sight are drawn); the entry whose code equals
// `awaiting_removal` asks to confirm its removal instead of showing its buttons.
std::optional<DeviceCardAction> show_device_list(std::span<const DeviceCardModel> models, DeviceView view,
                                                 const std::optional<std::string>& awaiting_removal);

// The search field editing `query` in place: min(available, 340) points wide, at least 200.
void show_search_box(std::string& query, std::string_view id, float available_px);

}  // namespace corvane::app
