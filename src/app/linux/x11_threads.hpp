#pragma once

namespace corvane::app {

// Makes Xlib safe for several threads; must precede every other X11 call of the process.
void init_x11_threads();

}  // namespace corvane::app
