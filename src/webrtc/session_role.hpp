#pragma once
#include <cstdint>

namespace corvane {

// The session's role is defined with the engine's events: Host (0) shares its screen and answers the
// negotiation, Guest (1) views, controls and makes the offer. The peer layer, below the engine, only
// needs to tell the two apart, so it declares the type without its enumerators.
enum class SessionRole : std::uint8_t;

inline constexpr SessionRole host_role = static_cast<SessionRole>(0);
inline constexpr SessionRole guest_role = static_cast<SessionRole>(1);

}  // namespace corvane
