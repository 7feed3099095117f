#pragma once
// A tray menu as GTK widgets, made whole from its data on the GTK main thread. Internal to
// src/platform.

#include <gtk/gtk.h>

#include "platform/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace quib::platform {

// The menu with every entry shown. Choosing an enabled item calls `*handler` with the item's id;
// `handler` must outlive the menu.
GObjectPtr<GtkMenu> build_gtk_menu(const TrayMenu& menu, const TrayMenuHandler* handler);

}  // namespace quib::platform
