#pragma once
// The program's start-up, from the command line to the window's event loop.

#include "app/engine_facade.hpp"

namespace corvane::app {

// How the keyboard reaches a session: through the system capture (the program's way), through the
// window's own key events only, or through the system capture taking the keys other programs inject
// (XTest) as typed ones, for window tests that type with xdotool.
enum class SystemKeyboard { Captured, WindowOnly, CapturedWithInjectedKeys };

// Everything before the window exists (the signalling endpoint, the start switches, the edition,
// the single-instance check), then the window with the application object built on `make_engine`.
// Returns the exit code: 0 after a normal end and for a second copy of a running edition, 1 when the
// window fails (with one "Error: …" line on the standard error stream).
int run_client_main(const EngineFacadeFactory& make_engine, SystemKeyboard keyboard = SystemKeyboard::Captured);

}  // namespace corvane::app
