#include <string>
#include <vector>

#include "app/edition.hpp"
#include "app/engine_facade.hpp"
#include "app/linux/client_main.hpp"
#include "app/linux/x11_threads.hpp"

int main(int argc, char** argv) {
    corvane::app::init_x11_threads();
    corvane::app::set_process_arguments(std::vector<std::string>(argv + 1, argv + argc));
    return corvane::app::run_client_main(corvane::app::make_engine_facade);
}
