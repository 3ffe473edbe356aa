/*
 * Puts the tray icon on screen through AppIndicator and turns its menu into requests to the
 * window. The factory at the end writes the icon file first, then has the tray built on the GTK
 * thread and waits for it; destruction goes back to that thread in the same way. Menu clicks leave
 * through the window requests and the shared quit flag. Two atomics carry what the GTK side learns
 * about visibility, so presence can be asked without going through that thread.
 */
#include "app/linux/gtk_tray.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app/embedded_assets.hpp"
#include "app/window_requests.hpp"

namespace corvane::app {

namespace {

// AppIndicator takes its picture from a file: the embedded icon, written once into the user's
// private runtime folder.
std::optional<std::filesystem::path> icon_file() {
    const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "corvane";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // This call sets the error code afresh. A folder that could not be created still ends in
    // failure, since permissions cannot be set on a missing path.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    if (error) return std::nullopt;
    const auto file = folder / "corvane-bandeja.png";
    // In the same folder as the final file, so the rename stays within one file system and
    // replaces an older icon in one step; a reader of the final name never meets a half-written
    // picture.
    const auto temporary = folder / "corvane-bandeja.png.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const auto png = assets::icon_png();
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) return std::nullopt;
    }
    // The stream's block has ended by now, so its buffer is written out and the file closed before
    // it takes the final name.
    std::filesystem::rename(temporary, file, error);
    if (error) return std::nullopt;
    return file;
}

// Whether an XEMBED system tray runs on the display, where the fallback icon would show.
bool system_tray_exists() {
    GdkDisplay* display = gdk_display_get_default();
    // GDK may run on another backend, such as Wayland, where there is no Xlib display to ask.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    // The tray's selection is named after the screen number: on screen 0 it is
    // _NET_SYSTEM_TRAY_S0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    // A running tray owns this selection, so an owner of None means that no tray is there.
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

class GtkTray final : public TrayIcon {
public:
    GtkTray(GtkThread& gtk, SharedFlag quit_requested) : gtk_(gtk), quit_requested_(std::move(quit_requested)) {}
    ~GtkTray() override {
        // Waiting keeps this object alive until the lambda has run. The null test covers a tray
        // whose creation never gave an indicator.
        gtk_.invoke_and_wait([this] {
            if (indicator_ != nullptr) g_object_unref(indicator_);
            indicator_ = nullptr;
        });
    }

    bool present() const override { return connected_.load() || fallback_tray_.load(); }

    // On the GTK thread.
    bool create(const std::filesystem::path& icon) {
        // Its id names the fallback icon's window class: not "corvane", the application window's.
        indicator_ = app_indicator_new("corvane-bandeja", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (indicator_ == nullptr) return false;
        const std::string tooltip(tray_tooltip);
        app_indicator_set_title(indicator_, tooltip.c_str());
        GtkWidget* menu = gtk_menu_new();
        GtkWidget* open = gtk_menu_item_new_with_label(std::string(tray_open_item).c_str());
        GtkWidget* quit = gtk_menu_item_new_with_label(std::string(tray_quit_item).c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
        g_signal_connect(open, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { raise_window(); }), nullptr);
        g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                             // Set before the window is woken, so that the flag is already there
                             // when the window looks.
                             static_cast<GtkTray*>(self)->quit_requested_->store(true);
                             raise_window();
                         }),
                         this);
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        // The middle click activates the "open" item, and so runs the same handler as choosing it
        // in the menu.
        app_indicator_set_secondary_activate_target(indicator_, open);
        // Connected before the indicator becomes active, so that a change of connection brought
        // about by showing it is not missed.
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                             static_cast<GtkTray*>(self)->connected_.store(connected != FALSE);
                         }),
                         this);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        // Looked up once: a system tray that starts or ends later does not change this value,
        // unlike connected_, which follows the signal.
        fallback_tray_.store(system_tray_exists());
        return true;
    }

private:
    // Shows the window, restores it and brings it to the front; the window wakes for it.
    static void raise_window() { window_requests().show_in_front(); }

    GtkThread& gtk_;
    SharedFlag quit_requested_;
    AppIndicator* indicator_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> fallback_tray_{false};
};

}  // namespace

std::unique_ptr<TrayIcon> create_gtk_tray(GtkThread& gtk, SharedFlag quit_requested) {
    const auto icon = icon_file();
    if (!icon) return nullptr;
    auto tray = std::make_unique<GtkTray>(gtk, std::move(quit_requested));
    bool created = false;
    // The lambda borrows locals by reference, which holds because the call returns only after it
    // has run.
    gtk.invoke_and_wait([&] { created = tray->create(*icon); });
    if (!created) return nullptr;
    return tray;
}

}  // namespace corvane::app
