#pragma once
// The two editions of the program and the switches read from the command line.
//
// The normal edition is the whole application; the quick-support edition ("Suporte rápido") only
// receives support, with its own device identity, single-instance objects and window.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

// Records the command-line arguments (without the program name). Called once by main before
// anything asks for them; later calls are ignored.
void set_process_arguments(std::vector<std::string> arguments);
const std::vector<std::string>& process_arguments();

// True when one argument equals `exact`, byte for byte.
bool has_argument(std::span<const std::string> arguments, std::string_view exact);

inline constexpr std::string_view quick_switch = "--quick";
inline constexpr std::string_view minimized_switch = "--minimized";
inline constexpr std::string_view receive_only_switch = "--receive-only";

// What decides the edition.
struct EditionFacts {
    std::vector<std::string> arguments;
    // The running executable; none when it cannot be found.
    std::optional<std::filesystem::path> executable;
    // The AppImage file the program was started from (the APPIMAGE variable), if any: its name counts
    // as the executable's, since the executable itself lives in a temporary mount.
    std::optional<std::filesystem::path> appimage;
};

// "--quick" among the arguments, or a file stem (or a ".app" folder on the path) that contains
// "suporte" or "quick" in any case.
bool judge_quick_mode(const EditionFacts& facts);

// The edition of this process, judged once on first use from the recorded arguments, /proc/self/exe
// and APPIMAGE. Any thread.
bool is_quick_mode();

}  // namespace corvane::app
