#include "platform/paint_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quib::platform {
namespace {

// The page's frame: its document read and its scripts run, its typefaces loaded, and two frames
// drawn after that (the first may still be on its way to the screen when the callback of one runs).
// Pictures are not waited for: a page that draws more as its data comes would otherwise be timed
// by how soon its data came.
constexpr const char* kFramePainted = R"js(
if (document.readyState === "loading") {
  await new Promise((done) => document.addEventListener("DOMContentLoaded", done, { once: true }));
}
await document.fonts.ready;
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
)js";

constexpr const char* kDrawnThenTwoFrames = R"js(
await new Promise((done) => {
  const there = () => { try { return document.querySelector(selector) !== null; } catch (e) { return false; } };
  if (there()) return done();
  const watcher = new MutationObserver(() => {
    if (!there()) return;
    watcher.disconnect();
    done();
  });
  watcher.observe(document, { childList: true, subtree: true });
});
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
)js";

void print_now(const char* what) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %lld\n", what, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

void finished(GObject* view, GAsyncResult* result, gpointer what) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) {
        g_error_free(error);   // the page went away first: nothing to report
        return;
    }
    print_now(static_cast<const char*>(what));
}

struct Watch {
    std::string selector;
};

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // From the moment the page's document exists.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* watch = static_cast<Watch*>(data);
    webkit_web_view_call_async_javascript_function(view, kFramePainted, -1, nullptr, nullptr, nullptr, nullptr,
                                                   finished, const_cast<char*>("painted"));
    if (!watch->selector.empty()) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "selector", "s", watch->selector.c_str());
        webkit_web_view_call_async_javascript_function(view, kDrawnThenTwoFrames, -1, g_variant_dict_end(&arguments),
                                                       nullptr, nullptr, nullptr, finished,
                                                       const_cast<char*>("drawn"));
    }
    // The first page only.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(load_changed), data);
}

std::optional<PaintReport> read_environment() {
    const char* on = std::getenv("QUIB_BENCH_PAINT");
    if (!on || !*on) return std::nullopt;
    const char* drawn = std::getenv("QUIB_BENCH_DRAWN");
    return PaintReport{drawn ? drawn : ""};
}

}  // namespace

const std::optional<PaintReport>& paint_report_asked() {
    static const std::optional<PaintReport> asked = read_environment();
    return asked;
}

void report_paints(WebKitWebView* view, const PaintReport& report) {
    g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed), new Watch{report.drawn_selector},
                          [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace quib::platform
