#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/edition.hpp"
#include "app/engine_facade.hpp"
#include "app/linux/client_main.hpp"
#include "app/linux/x11_threads.hpp"

int main(int argc, char** argv) {
    corvane::app::init_x11_threads();
    corvane::app::set_process_arguments(std::vector<std::string>(argv + 1, argv + argc));
    // Window tests type through XTest, whose keys the system capture would otherwise take for another
    // program's and leave alone.
    const char* xtest_keys = std::getenv("CORVANE_TEST_XTEST_KEYS");
    const auto keyboard = xtest_keys != nullptr && std::string_view(xtest_keys) == "1"
                              ? corvane::app::SystemKeyboard::CapturedWithInjectedKeys
                              : corvane::app::SystemKeyboard::Captured;
    return corvane::app::run_client_main(corvane::app::make_engine_facade, keyboard);
}
