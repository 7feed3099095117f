#include "platform/own_page_view.hpp"

#include <cstdio>

#include "platform/gobject_ptr.hpp"

namespace quib::platform {
namespace {

GdkRGBA rgba_of(Rgb colour) {
    return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
}

// The X window's own background, which the window system paints when the window is mapped and before
// GTK has drawn into it. GTK 3 marks the call deprecated in favour of drawing, which only comes later.
void on_realize(GtkWidget* widget, gpointer data) {
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return;
    const GdkRGBA colour = rgba_of(*static_cast<Rgb*>(data));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(surface, &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

void settle_own_page_view(WebKitWebView* view) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Three layers show before the page does, each in turn: the X window as it is mapped, GTK's drawing of
// the window, and the web view until its page has drawn. Each is given the page's colour.
void paint_own_page_background(GtkWindow* window, WebKitWebView* view, Rgb background) {
    const GdkRGBA colour = rgba_of(background);
    webkit_web_view_set_background_color(view, &colour);
    // For this window alone, over the desktop theme's background.
    char css[64];
    std::snprintf(css, sizeof css, "* { background-color: #%02x%02x%02x; }", background.red, background.green,
                  background.blue);
    auto provider = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect_data(window, "realize", G_CALLBACK(on_realize), new Rgb(background),
                          [](gpointer data, GClosure*) { delete static_cast<Rgb*>(data); }, G_CONNECT_AFTER);
}

}  // namespace quib::platform
