#pragma once
#include <cstdint>

namespace corvane {

// Host shares its screen and answers the negotiation; Guest views, controls and makes the offer.
enum class SessionRole : std::uint8_t { Host, Guest };

}  // namespace corvane
