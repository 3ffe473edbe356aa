#pragma once
// The centre of the session tab: on the guest the remote screen (picture upload, placement, pointer,
// buttons and wheel), on the host the framed host panel.

#include <span>

#include "app/input_queue.hpp"
#include "app/session_view.hpp"
#include "app/texture.hpp"

namespace corvane::app {

// Takes the newest picture when the slot's generation moved and shows it in the view's texture
// (created on the first, replaced in place afterwards); the picture's storage goes back to the decoder.
void upload_new_frame(SessionView& view, TextureUploader& textures);

// The body of the central panel, once per frame. Sends only input commands.
void remote_screen_view(SessionView& view, bool modal_open, std::span<const InputEvent> events,
                        TextureUploader& textures);

}  // namespace corvane::app
