#include "app/linux/client_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/client_app.hpp"
#include "app/edition.hpp"
#include "app/linux/app_frame.hpp"
#include "app/linux/gtk_file_dialogs.hpp"
#include "app/linux/gtk_thread.hpp"
#include "app/linux/gtk_tray.hpp"
#include "app/quitting.hpp"
#include "app/signal_endpoint.hpp"
#include "app/toast.hpp"
#include "app/window_description.hpp"
#include "app/window_requests.hpp"
#include "platform/computer_name.hpp"
#include "platform/folders.hpp"
#include "platform/held_keys.hpp"
#include "platform/keyboard_capture.hpp"
#include "platform/main_window.hpp"
#include "platform/single_instance.hpp"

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

int run_client_main(const EngineFacadeFactory& make_engine, SystemKeyboard keyboard) {
    // OpenSSL 3 sets itself up on first use: nothing to install.

    // The signalling endpoint, unless CORVNE_SIGNAL_URL already holds a text. Runs before the
    // single-instance check, so a second copy asks too.
    const bool quick = is_quick_mode();
    DeviceIdSource id_source;
    id_source.quick_edition = quick;
    id_source.running_outside_install = running_outside_install();
    discover_signal_endpoint(id_source);

    // The command line and the edition.
    const auto& arguments = process_arguments();
    AppStart start;
    start.arguments = arguments;
    start.start_minimized = has_argument(arguments, minimized_switch);
    start.quick_edition = quick;

    // One copy per edition: a later copy asks the first to show itself and leaves.
    InstanceClaim instance = claim_single_instance(quick ? INSTANCE_WORD_QUICK : INSTANCE_WORD_NORMAL);
    if (instance.role == InstanceRole::Signalled) return 0;
    std::optional<InstanceShowThread> show_thread;
    if (instance.show_requests) show_thread.emplace(instance.show_requests);

    // The GTK thread (tray and file dialogs; the program runs without it when GTK cannot start),
    // the window and the application object.
    const auto gtk = GtkThread::start();
    if (gtk) publish_file_dialogs(make_gtk_file_dialogs(*gtk));
    DesktopToast toast;
    const auto result = run_app_frame(describe_window(quick), [&](FrameServices& frame) {
        AppServices services;
        services.window = &frame.window;
        services.clipboard = &frame.clipboard;
        services.textures = &frame.textures;
        services.toast = &toast;
        services.make_engine = make_engine;
        services.repaint = request_ui_repaint;
        services.raise_window = bring_window_to_front;
        services.computer_name = [] { return computer_name(); };
        services.running_outside_install = [] { return running_outside_install(); };
        services.delayed_exit = start_delayed_exit;
        if (keyboard != SystemKeyboard::WindowOnly) {
            services.start_keyboard_capture = [window = frame.native_window, keyboard] {
                return start_keyboard_capture(request_ui_repaint, window,
                                              keyboard == SystemKeyboard::CapturedWithInjectedKeys);
            };
            services.keys_held = keys_held_now;
        }
        if (gtk) services.make_tray = [&](SharedFlag quit) { return create_gtk_tray(*gtk, std::move(quit)); };
        return std::make_unique<ClientFrameApp>(create_client_app(std::move(services), start));
    });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace corvane::app
