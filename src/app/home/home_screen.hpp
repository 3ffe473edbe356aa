#pragma once
// The home screen of the normal edition: the host card (this computer's ID and access code), the
// connect card and the status banner; and the actions the quick-support window shares.

#include "app/client_app.hpp"

namespace corvane::app {

// Widths are in pixels.
void show_host_card(ClientApp& app, float width);
void show_connect_card(ClientApp& app, float width, const FrameInput& frame);
void show_status_banner(ClientApp& app, float width);
// The frameless "×" in `rgb`; a click clears `value`.
template <class T>
void show_close_glyph_button(std::string_view id, std::uint32_t rgb, std::optional<T>& value);

// Copies the support ID (nine digits, no spaces); the outcome becomes the status message.
void copy_support_id(ClientApp& app);
// Copies "ID: … / Código de acesso: …"; nothing without both.
void copy_id_and_code(ClientApp& app);

}  // namespace corvane::app

#include "app/kit/widgets.hpp"

template <class T>
void corvane::app::show_close_glyph_button(std::string_view id, std::uint32_t rgb, std::optional<T>& value) {
    if (kit::close_glyph_button(id, rgb)) value.reset();
}
