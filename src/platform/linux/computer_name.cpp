/*
 * Reads the kernel's host name and hands it to computer_name_from, or an empty string when the
 * call fails.
 */
#include "platform/computer_name.hpp"

#include <limits.h>
#include <unistd.h>

namespace corvane {

std::string computer_name() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte of the zeroed buffer is held back, so the name ends in a null even if the call cuts
    // it.
    if (::gethostname(name, sizeof name - 1) != 0) return computer_name_from("");
    return computer_name_from(name);
}

}  // namespace corvane
