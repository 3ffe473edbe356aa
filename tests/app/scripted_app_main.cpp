// The program with a scripted engine, for window tests: CORVANE_SCRIPT_EVENTS names the file or FIFO
// of engine-driver event lines, CORVANE_SCRIPT_COMMANDS the log its commands are appended to.
// CORVANE_SCRIPT_KEYBOARD "window" leaves the system keyboard capture out (keys come from the window's
// own events); "injected" makes the capture take the keys xdotool injects as typed ones.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/edition.hpp"
#include "app/linux/client_main.hpp"
#include "app/linux/x11_threads.hpp"
#include "scripted_engine.hpp"

int main(int argc, char** argv) {
    corvane::app::init_x11_threads();
    corvane::app::set_process_arguments(std::vector<std::string>(argv + 1, argv + argc));
    const char* events = std::getenv("CORVANE_SCRIPT_EVENTS");
    const char* commands = std::getenv("CORVANE_SCRIPT_COMMANDS");
    if (events == nullptr || commands == nullptr) {
        std::fputs("corvane-scripted: defina CORVANE_SCRIPT_EVENTS e CORVANE_SCRIPT_COMMANDS\n", stderr);
        return 2;
    }
    const std::string events_path = events, commands_path = commands;
    const char* keyboard_choice = std::getenv("CORVANE_SCRIPT_KEYBOARD");
    const std::string keyboard_text = keyboard_choice != nullptr ? keyboard_choice : "";
    auto keyboard = corvane::app::SystemKeyboard::Captured;
    if (keyboard_text == "window") keyboard = corvane::app::SystemKeyboard::WindowOnly;
    if (keyboard_text == "injected") keyboard = corvane::app::SystemKeyboard::CapturedWithInjectedKeys;
    return corvane::app::run_client_main(
        [&](corvane::Runtime& runtime) {
            return std::make_unique<corvane::testing::ScriptedEngine>(runtime, events_path, commands_path);
        },
        keyboard);
}
