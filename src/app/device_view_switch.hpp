#pragma once
// The "Cards" / "Lista" switch of the device lists, on the home screen and on the fleet screen.

#include <string_view>

#include "app/client_app.hpp"

namespace corvane::app {

namespace device_view_text {
inline constexpr std::string_view list = "Lista";
inline constexpr std::string_view cards = "Cards";
inline constexpr std::string_view list_hint = "Ver em lista";
inline constexpr std::string_view cards_hint = "Ver em cards";
}  // namespace device_view_text

// The switch at the cursor (a click changes and saves the application's device view), and its width.
void show_view_mode_toggle(ClientApp& app);
float view_mode_toggle_width();

}  // namespace corvane::app
