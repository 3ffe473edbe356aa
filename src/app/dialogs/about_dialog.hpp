/*
 * Holds the wording of the about dialog: row labels and values, the maker line, the button and the
 * error notice.
 */
#pragma once
// The about dialog: what the product is, its version and who makes it.

#include <string_view>

namespace corvane::app {

namespace about_text {
inline constexpr std::string_view product = "Produto";
inline constexpr std::string_view product_value = "Corvane · Acesso remoto";
// Only the label; draw_dialog builds the value from app_version.
inline constexpr std::string_view version = "Versão";
inline constexpr std::string_view made_by = "Desenvolvido por";
inline constexpr std::string_view maker = "Kestrova Zirizodavi";
inline constexpr std::string_view support = "Suporte";
inline constexpr std::string_view support_address = "suporte@corvane.com.br";
inline constexpr std::string_view site = "Site";
inline constexpr std::string_view site_shown = "www.corvane.com.br";
// The address the link opens, while site_shown is what the user reads; change the two together.
inline constexpr std::string_view site_address = "https://www.corvane.com.br";
inline constexpr std::string_view maker_line = "Feito por Kestrova Zirizodavi.";
inline constexpr std::string_view close = "Fechar";
// The braces receive the error text of the failed opening, so a reworded message must keep them.
inline constexpr std::string_view site_failed = "Não foi possível abrir o site: {}";
}  // namespace about_text

}  // namespace corvane::app
