/*
 * Takes the program down in order, stopping portal requests, then ending the session and closing
 * the window, with a delayed exit started last in case that does not finish.
 */
#include "app/quitting.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "app/screens.hpp"

namespace corvane::app {

namespace {

[[noreturn]] void exit_now() {
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit runs no destructors or exit handlers, hence the flushes before it.
    _exit(0);
}

}  // namespace

void start_delayed_exit() {
    try {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayed_exit_after_ms));
            exit_now();
        }).detach();
    } catch (const std::system_error&) {
        exit_now();
    }
}

void quit_application(ClientApp& app) {
    app.quitting = true;
    app.portal().stop_requests();
    if (app.session) app.session->send(SessionCommand::EndByUser{});
    app.window().close();
    app.start_delayed_exit();
}

}  // namespace corvane::app
