#include "app/linux/gtk_thread.hpp"

#include <future>

#include <gtk/gtk.h>

#include "core/thread_name.hpp"

namespace corvane::app {

namespace {

gboolean run_once(gpointer data) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    (*work)();
    return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<GtkThread> GtkThread::start() {
    std::unique_ptr<GtkThread> gtk(new GtkThread());
    std::promise<bool> ready;
    auto started = ready.get_future();
    gtk->thread_ = std::thread([&ready] {
        set_current_thread_name("corvane-gtk");
        // The process keeps the C locale: number texts and parsers elsewhere rely on it, and our
        // dialogs bring their own labels.
        gtk_disable_setlocale();
        // GTK's own windows (its hidden client leader, the dialogs) are not the application
        // window: they must not carry its class "corvane".
        g_set_prgname("corvane-gtk");
        if (!gtk_init_check(nullptr, nullptr)) {
            ready.set_value(false);
            return;
        }
        ready.set_value(true);
        gtk_main();
    });
    if (!started.get()) {
        gtk->thread_.join();
        return nullptr;
    }
    return gtk;
}

namespace {

// A file dialog runs its own loop inside gtk_dialog_run: quitting gtk_main alone would wait for the
// user to close it. Answered as cancelled, each open dialog returns.
void close_open_dialogs() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_DIALOG(item->data)) gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
    }
    g_list_free(windows);
}

}  // namespace

GtkThread::~GtkThread() {
    if (!thread_.joinable()) return;
    invoke([] {
        close_open_dialogs();
        gtk_main_quit();
    });
    thread_.join();
}

void GtkThread::invoke(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                               nullptr);
}

void GtkThread::invoke_and_wait(std::function<void()> work) {
    std::promise<void> done;
    auto finished = done.get_future();
    invoke([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

}  // namespace corvane::app
