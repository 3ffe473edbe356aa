// Shows one desktop notification the way the application does, in a process of its own (the session
// bus connection belongs to the process): "sync" prints whether the service took it and how long that
// took; "async" starts the notification thread, prints "returned" and stays until its input ends.

#include <chrono>
#include <iostream>
#include <string>

#include "platform/notifications.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "uso: notify_probe sync|async TITULO TEXTO\n";
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "sync") {
        const auto start = std::chrono::steady_clock::now();
        const bool shown = corvane::send_desktop_notification(argv[2], argv[3]);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << (shown ? "shown" : "not-shown") << "\n" << took.count() << std::endl;
        return 0;
    }
    corvane::show_desktop_notification(argv[2], argv[3]);
    std::cout << "returned" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
