#include "platform/tray_gtk_menu.hpp"

#include <cstdio>
#include <exception>

namespace quib::platform {
namespace {

constexpr const char* kItemId = "quib-tray-item-id";

void on_activate(GtkMenuItem* item, gpointer data) {
    const auto* handler = static_cast<const TrayMenuHandler*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
    // A host may pass on a click on a disabled item; a disabled item does nothing.
    if (!handler || !*handler || !id || !gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
    try {
        (*handler)(id);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "a tray menu action failed: %s\n", error.what());
    } catch (...) {
    }
}

// The label is plain text: no mnemonic is read from underscores and no markup from angle brackets.
GtkWidget* labelled_item(const std::string& label, bool enabled) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
    return item;
}

GtkWidget* action_item(const TrayMenuItem& entry, const TrayMenuHandler* handler) {
    GtkWidget* item = labelled_item(entry.label, entry.enabled);
    g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), const_cast<TrayMenuHandler*>(handler));
    return item;
}

struct EntryWidget {
    const TrayMenuHandler* handler;

    GtkWidget* operator()(const TrayMenuItem& entry) const { return action_item(entry, handler); }
    GtkWidget* operator()(const TraySeparator&) const { return gtk_separator_menu_item_new(); }
    GtkWidget* operator()(const TraySubmenu& entry) const {
        GtkWidget* item = labelled_item(entry.label, entry.enabled);
        GtkWidget* submenu = gtk_menu_new();
        for (const auto& child : entry.items) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), action_item(child, handler));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        return item;
    }
};

}  // namespace

GObjectPtr<GtkMenu> build_gtk_menu(const TrayMenu& menu, const TrayMenuHandler* handler) {
    // The menu starts with a floating reference; sinking it makes that reference ours.
    auto built = adopt(GTK_MENU(g_object_ref_sink(gtk_menu_new())));
    for (const auto& entry : menu) {
        gtk_menu_shell_append(GTK_MENU_SHELL(built.get()), std::visit(EntryWidget{handler}, entry));
    }
    gtk_widget_show_all(GTK_WIDGET(built.get()));
    return built;
}

}  // namespace quib::platform
