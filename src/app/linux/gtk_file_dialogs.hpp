#pragma once
// The native open and save dialogs, shown by the GTK thread with our own button labels (the machine
// may have only the C locale, where GTK's stock labels would be English).

#include <memory>

#include "app/engine_facade.hpp"
#include "app/linux/gtk_thread.hpp"

namespace corvane::app {

std::shared_ptr<FileDialogs> make_gtk_file_dialogs(GtkThread& gtk);

}  // namespace corvane::app
