/*
 * Turns on Xlib's own locking for the whole process.
 */
#include "app/linux/x11_threads.hpp"

#include <X11/Xlib.h>

namespace corvane::app {

void init_x11_threads() { XInitThreads(); }

}  // namespace corvane::app
