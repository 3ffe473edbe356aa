#pragma once
#include <cstdint>

namespace corvane::app {

// The tab shown in the main area.
enum class AppTab : std::uint8_t { Home = 0, Session = 1, Fleet = 2 };

// How the accessed devices are shown: cards, or a table ("deviceView": "list").
enum class DeviceView : std::uint8_t { Cards, List };

}  // namespace corvane::app
