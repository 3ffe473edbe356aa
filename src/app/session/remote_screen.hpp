#pragma once
// The centre of the session tab: on the guest the remote screen (picture upload, placement, pointer,
// buttons and wheel), on the host the framed host panel.

#include <cstdint>
#include <span>

#include "app/input_queue.hpp"
#include "app/session/session_view.hpp"
#include "app/texture.hpp"

namespace corvane::app {

// The central panel's fill on the guest, which the view draws around the picture, not under it.
inline constexpr std::uint32_t remote_screen_background = 0x12161E;

// The body of the central panel, once per frame: takes the newest picture when the slot's generation
// moved. Sends only input commands.
void remote_screen_view(SessionView& view, bool modal_open, std::span<const InputEvent> events,
                        TextureUploader& textures);

}  // namespace corvane::app
