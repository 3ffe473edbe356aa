#pragma once
// The tray icon through AppIndicator (StatusNotifierItem), owned by the GTK thread.
//
// AppIndicator has no left click: a tray host opens the menu on it. The middle click ("secondary
// activate") raises the window; the menu holds "Abrir o Corvane" and "Sair". The icon counts as
// present only while a StatusNotifierWatcher has it, or while a system tray (XEMBED) exists for the
// fallback icon: AppIndicator "succeeds" without either, with nothing on screen.

#include <memory>

#include "app/client_app.hpp"
#include "app/linux/gtk_thread.hpp"

namespace corvane::app {

// None when the icon cannot be created.
std::unique_ptr<TrayIcon> create_gtk_tray(GtkThread& gtk, SharedFlag quit_requested);

}  // namespace corvane::app
