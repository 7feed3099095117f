// The floor of the start-up benchmark: what showing one page costs with GTK and WebKit alone.
// Prints "painted <CLOCK_MONOTONIC nanoseconds>" once the page has loaded and two frames have been
// drawn, then keeps running until it is ended.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "pages.hpp"
#include "paint_report.hpp"

namespace {

quib::platform::AppContext g_context;

void serve(WebKitURISchemeRequest* request, gpointer) {
    const auto* asset = g_context.assets.find(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string key(asset->key);
    const char* type = key.ends_with(".html") ? "text/html" : key.ends_with(".js") ? "text/javascript" : "text/plain";
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->body.data(),
                                                               static_cast<gssize>(asset->body.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->body.size()), type);
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    g_context = quib::harness::harness_context();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "quib", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    quib::harness::report_first_paint(WEBKIT_WEB_VIEW(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quib://localhost/index.html");
    gtk_main();
    g_object_unref(context);
    return 0;
}
