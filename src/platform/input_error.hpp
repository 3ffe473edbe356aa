#pragma once
// The failure of one step of remote-input injection.

#include <string>
#include <utility>

namespace corvane {

struct InputError {
    enum class Kind { Unsupported, Wayland, Other, Rejected };

    Kind kind = Kind::Unsupported;
    // Other: the whole text; Rejected: the system's own error text; empty otherwise.
    std::string detail;

    static InputError unsupported() { return {Kind::Unsupported, {}}; }
    static InputError wayland() { return {Kind::Wayland, {}}; }
    static InputError other(std::string text) { return {Kind::Other, std::move(text)}; }
    static InputError rejected(std::string system_text) { return {Kind::Rejected, std::move(system_text)}; }
};

// Appends the error's text to `sink`.
void input_error_text(const InputError& error, std::string& sink);

}  // namespace corvane
