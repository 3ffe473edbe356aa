/*
 * Keeps the command-line arguments and works out from them, and from the names the program was
 * started under, which edition this process is. The arguments are stored once, and is_quick_mode()
 * copies them on its first call and freezes the answer. They must therefore be recorded before
 * that call, or "--quick" goes unseen for the life of the process.
 */
#include "app/edition.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "app/text_rules.hpp"

namespace corvane::app {

namespace {

std::vector<std::string>& stored_arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

std::once_flag arguments_once;

// Expects lower-case text: "Suporte" would not match, so callers lower it first.
bool names_quick_edition(std::string_view lower_text) {
    return lower_text.find("suporte") != std::string_view::npos || lower_text.find("quick") != std::string_view::npos;
}

bool path_names_quick_edition(const std::filesystem::path& path) {
    // The stem: the file name without its last extension; a name whose only dot leads is used whole.
    if (names_quick_edition(lower_case(lossy_utf8(path.stem().string())))) return true;
    // Only ".app" components count: "/Applications/Corvane Quick.app/Contents/MacOS/corvane"
    // matches, while "/home/quick/corvane" does not.
    for (const auto& component : path) {
        const std::string lower = lower_case(lossy_utf8(component.string()));
        if (lower.ends_with(".app") && names_quick_edition(lower)) return true;
    }
    return false;
}

}  // namespace

void set_process_arguments(std::vector<std::string> arguments) {
    std::call_once(arguments_once, [&] { stored_arguments() = std::move(arguments); });
}

const std::vector<std::string>& process_arguments() { return stored_arguments(); }

bool has_argument(std::span<const std::string> arguments, std::string_view exact) {
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) { return a == exact; });
}

bool judge_quick_mode(const EditionFacts& facts) {
    if (has_argument(facts.arguments, quick_switch)) return true;
    if (facts.executable && path_names_quick_edition(*facts.executable)) return true;
    return facts.appimage && path_names_quick_edition(*facts.appimage);
}

bool is_quick_mode() {
    static std::once_flag once;
    static bool quick = false;
    std::call_once(once, [] {
        EditionFacts facts;
        facts.arguments = process_arguments();
        std::error_code error;
        // With the error_code overload a failed read does not throw; the executable stays unset
        // and the other facts decide.
        auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) facts.executable = std::move(executable);
        if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) facts.appimage = appimage;
        quick = judge_quick_mode(facts);
    });
    return quick;
}

}  // namespace corvane::app
