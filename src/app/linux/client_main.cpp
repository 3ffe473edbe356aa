#include "app/linux/client_main.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "app/client_app.hpp"
#include "app/edition.hpp"
#include "app/linux/app_frame.hpp"
#include "app/window_description.hpp"
#include "app/window_requests.hpp"

namespace corvane::app {

namespace {

class ClientFrameApp final : public FrameApp {
public:
    explicit ClientFrameApp(std::unique_ptr<ClientApp> app) : app_(std::move(app)) {}
    void update(const FrameInput& frame) override { app_->update(frame); }
    void on_exit() override { app_->on_exit(); }

private:
    std::unique_ptr<ClientApp> app_;
};

}  // namespace

int run_client_main(const EngineFacadeFactory& make_engine) {
    const auto& arguments = process_arguments();
    AppStart start;
    start.arguments = arguments;
    start.start_minimized = has_argument(arguments, minimized_switch);
    start.quick_edition = is_quick_mode();

    const auto result = run_app_frame(describe_window(start.quick_edition), [&](FrameServices& frame) {
        AppServices services;
        services.window = &frame.window;
        services.clipboard = &frame.clipboard;
        services.textures = &frame.textures;
        services.make_engine = make_engine;
        services.repaint = request_ui_repaint;
        services.raise_window = bring_window_to_front;
        return std::make_unique<ClientFrameApp>(create_client_app(std::move(services), start));
    });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace corvane::app
