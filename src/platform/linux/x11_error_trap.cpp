#include <map>
#include <mutex>
#include <utility>

// Last: Xlib's macros (None, Status, and min/max from Xlibint.h) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

#include "platform/linux/x11_error_trap.hpp"

namespace corvane::x11 {

namespace {

std::mutex trap_mutex;
std::map<Display*, int> trapped_errors;

int trap_hook(Display* display, xError* error, XExtCodes*, int*) {
    std::lock_guard lock(trap_mutex);
    auto it = trapped_errors.find(display);
    if (it == trapped_errors.end()) return 0;  // not ours: the usual handler
    if (it->second == 0) it->second = error->errorCode;
    return 1;
}

}  // namespace

void ErrorTrap::watch(Display* display) {
    {
        std::lock_guard lock(trap_mutex);
        trapped_errors[display] = 0;
    }
    // Outside the lock: Xlib takes the display's own lock here, and holds it while it calls the hook.
    if (XExtCodes* codes = XAddExtension(display)) XESetError(display, codes->extension, &trap_hook);
}

void ErrorTrap::forget(Display* display) {
    std::lock_guard lock(trap_mutex);
    trapped_errors.erase(display);
}

int ErrorTrap::take(Display* display) {
    std::lock_guard lock(trap_mutex);
    auto it = trapped_errors.find(display);
    if (it == trapped_errors.end()) return 0;
    return std::exchange(it->second, 0);
}

}  // namespace corvane::x11
