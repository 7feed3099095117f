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
const answered = window.__quibBenchAnswered;
return typeof answered === "number" ? performance.now() - answered : null;
)js";

// Put in before the page's scripts run, after `const command = "<name>";`: the page sets
// `window.quibBridge` once, and every call it makes goes through it, so wrapping what it sets there
// sees the first answer to `command` arrive before the page's own code does.
constexpr const char* kNoteTheAnswer = R"js(
  let bridge;
  Object.defineProperty(window, "quibBridge", {
    configurable: true,
    get: () => bridge,
    set: (given) => {
      if (!given || typeof given.invoke !== "function") {
        bridge = given;
        return;
      }
      bridge = Object.assign({}, given, {
        invoke(name, args) {
          const answer = given.invoke(name, args);
          if (name === command && answer && typeof answer.then === "function") {
            answer.then(() => {
              if (window.__quibBenchAnswered === undefined) window.__quibBenchAnswered = performance.now();
            }, () => {});
          }
          return answer;
        },
      });
    },
  });
}
)js";

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void print_at(const char* what, long long ns) {
    std::printf("%s %lld\n", what, ns);
    std::fflush(stdout);
}

void finished(GObject* view, GAsyncResult* result, gpointer what) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const long long now = monotonic_ns();
    if (error) {
        g_error_free(error);   // the page went away first: nothing to report
        return;
    }
    // The drawing's script gives how long ago, by the page's clock, the answer it waited for came.
    if (value && jsc_value_is_number(value)) {
        print_at("answered", now - static_cast<long long>(jsc_value_to_double(value) * 1e6));
    }
    if (value) g_object_unref(value);
    print_at(static_cast<const char*>(what), now);
}

struct Watch {
    std::string selector;
};

// The command's name as a JavaScript string literal.
std::string quoted(const std::string& text) {
    std::string literal = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') literal += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) literal += c;
    }
    return literal + "\"";
}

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
    const char* answered = std::getenv("QUIB_BENCH_ANSWERED");
    return PaintReport{drawn ? drawn : "", drawn && answered ? answered : ""};
}

}  // namespace

const std::optional<PaintReport>& paint_report_asked() {
    static const std::optional<PaintReport> asked = read_environment();
    return asked;
}

void report_paints(WebKitWebView* view, const PaintReport& report) {
    if (!report.answered_command.empty()) {
        const std::string source = "{\n  const command = " + quoted(report.answered_command) + ";" + kNoteTheAnswer;
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
        webkit_user_script_unref(script);
    }
    g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed), new Watch{report.drawn_selector},
                          [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace quib::platform
