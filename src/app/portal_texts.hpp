#pragma once
// The texts of the manager portal's results as the interface shows them.

#include <string_view>

namespace corvane::app::portal_text {

inline constexpr std::string_view signed_out = "Você saiu da conta de gestor neste aplicativo.";
inline constexpr std::string_view unlinked = "Computador desvinculado do portal do gestor.";
inline constexpr std::string_view removed_by_portal = "Este computador foi removido do portal do gestor.";

}  // namespace corvane::app::portal_text
