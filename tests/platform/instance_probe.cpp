// One copy of the program as the single-instance tests see it: claims the edition's lock in the given
// folder and prints its role; the first copy then prints "show" for every raise of its window and
// stays until its standard input ends.

#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "platform/main_window.hpp"
#include "platform/single_instance.hpp"

namespace {

class PrintingWindow : public corvane::MainWindow {
public:
    void show_in_front() override {
        std::lock_guard lock(mutex_);
        std::cout << "show" << std::endl;
    }
    void keep_on_top() override {}
    void flash() override {}

private:
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc != 3) {
        std::cerr << "uso: instance_probe PALAVRA PASTA\n";
        return 2;
    }
    auto claim = claim_single_instance(argv[1], std::filesystem::path(argv[2]));
    switch (claim.role) {
        case InstanceRole::Signalled:
            std::cout << "signalled" << std::endl;
            return 0;
        case InstanceRole::Unprotected:
            std::cout << "unprotected" << std::endl;
            return 0;
        case InstanceRole::First:
            break;
    }
    publish_main_window(std::make_shared<PrintingWindow>());
    InstanceShowThread show_thread(claim.show_requests);
    std::cout << (claim.show_requests ? "first" : "first-without-socket") << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
