/*
 * Shows GTK's open and save dialogs and reports the answers as engine events. Each request is
 * posted to the GTK thread as a closure owning its session, texts and sink, so a caller on another
 * thread does not wait for the user. `run_chooser()` blocks that closure until the dialog is
 * answered, and the event is then forwarded from the GTK thread. Cancelling an open dialog sends
 * nothing, while a cancelled save still sends its event, with no path.
 */
#include "app/linux/gtk_file_dialogs.hpp"

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform/folders.hpp"

namespace corvane::app {

namespace {

constexpr const char* open_title = "Escolher arquivo para enviar";
constexpr const char* save_title = "Salvar arquivo recebido";
constexpr const char* cancel_label = "Cancelar";
constexpr const char* open_label = "Abrir";
constexpr const char* save_label = "Salvar";

// Runs the dialog (on the GTK thread) and returns the chosen path, none when cancelled.
std::optional<std::filesystem::path> run_chooser(GtkWidget* dialog) {
    std::optional<std::filesystem::path> chosen;
    // Runs a nested main loop, so other work posted to the GTK thread still runs meanwhile.
    // Closing the dialog's window counts as cancelling.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // Null when the choice has no local path; otherwise the string is ours to free.
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

class GtkFileDialogs final : public FileDialogs {
public:
    explicit GtkFileDialogs(GtkThread& gtk) : gtk_(gtk) {}

    void choose_file_to_send(Uuid session, EngineEventSink sink) override {
        // Captures no `this`, so an open dialog does not depend on this object's life.
        gtk_.invoke([session, sink = std::move(sink)] {
            GtkWidget* dialog = gtk_file_chooser_dialog_new(open_title, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, cancel_label,
                                                            GTK_RESPONSE_CANCEL, open_label, GTK_RESPONSE_ACCEPT, nullptr);
            if (auto path = run_chooser(dialog)) forward_engine_event(sink, EngineEvent::FileToSendChosen{std::move(*path), session});
        });
    }

    void choose_save_path(Uuid session, std::string transfer_id, std::string suggested_name,
                          EngineEventSink sink) override {
        gtk_.invoke([session, id = std::move(transfer_id), name = std::move(suggested_name),
                     sink = std::move(sink)]() mutable {
            GtkWidget* dialog = gtk_file_chooser_dialog_new(save_title, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, cancel_label,
                                                            GTK_RESPONSE_CANCEL, save_label, GTK_RESPONSE_ACCEPT, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            // The folder comes first; the suggested name is only text in the entry and need not
            // exist there.
            gtk_file_chooser_set_current_folder(chooser, downloads_dir().c_str());
            gtk_file_chooser_set_current_name(chooser, name.c_str());
            auto path = run_chooser(dialog);
            forward_engine_event(sink, EngineEvent::SaveTargetChosen{std::move(id), std::move(path), session});
        });
    }

private:
    // Borrowed: the thread object must outlive the calls made here.
    GtkThread& gtk_;
};

}  // namespace

std::shared_ptr<FileDialogs> make_gtk_file_dialogs(GtkThread& gtk) { return std::make_shared<GtkFileDialogs>(gtk); }

}  // namespace corvane::app
