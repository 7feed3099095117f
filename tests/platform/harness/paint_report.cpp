/*
 * Waits for the first finished load, lets a script in the page sit through two animation frames,
 * and prints the time when that script's result comes back.
 */
#include "paint_report.hpp"

#include <cstdio>
#include <ctime>

namespace quib::harness {
namespace {

void painted(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("painted %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // Output to a pipe is buffered, so without the flush a waiting reader would not get the line
    // yet.
    std::fflush(stdout);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Later loads must not print a second line.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(load_changed), nullptr);
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));", -1,
        nullptr, nullptr, nullptr, nullptr, painted, nullptr);
}

}  // namespace

void report_first_paint(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
}

}  // namespace quib::harness
