#pragma once
// The screens, prompts and actions the frame update calls, each built by its own file. Screens are
// immediate-mode functions of the application state: they keep no state of their own and draw
// themselves disabled while `modal_open` holds.

#include "app/client_app.hpp"
#include "app/kit/panels.hpp"

namespace corvane::app {

// The top bar (inside the 50-px top panel) and the home footer (inside the 30-px bottom panel).
void show_top_bar_panel(ClientApp& app, bool modal_open);
void show_footer_bar(ClientApp& app);
// One tab button of the top bar; true when clicked.
bool show_nav_tab(std::string_view text, bool selected);
// A small muted label (11 points).
void show_text_label(std::string_view text);

// The contents of the central panel per tab.
void show_home_screen(ClientApp& app, bool modal_open, const FrameInput& frame);
// The quick-support edition's Home.
void show_quick_support_panel(ClientApp& app, bool modal_open);
void show_fleet_screen(ClientApp& app, bool modal_open);
// The session tab lays out its own panels (toolbar, notice, footer, chat, remote screen) in `area`.
void show_session_tab(ClientApp& app, const ImRect& area, bool modal_open, const FrameInput& frame);

// The prompts, each a window of its own: the consent prompt, the copied-text and incoming-file
// prompts of the open session, and the notification prompt.
void show_consent_prompt(ClientApp& app);
void show_session_prompts(ClientApp& app);
void show_notification_prompt(ClientApp& app, const FrameInput& frame);

// Keyboard capture decision and key forwarding.
void update_keyboard_capture(ClientApp& app, const FrameInput& frame);
// Whether this frame asks to leave full screen (Escape or F11 pressed, or the forwarder's Escape).
bool full_screen_leave_requested(ClientApp& app, const FrameInput& frame);

// Whether closing needs the close password, given the portal's close policy.
bool close_needs_password(ClientApp& app, bool policy_requires);
// Ends the program for good: marks quitting, ends the session, closes the window, and makes sure
// the process ends.
void quit_application(ClientApp& app);

}  // namespace corvane::app
