// The harness: the platform layer with a handful of test commands, driven by tests/e2e.
//
// Commands: echo (answers its arguments; raw bytes give null), fail (rejects with "error"),
// emit (emits "event" with "payload" from a worker thread, then answers), open_app_window ("url",
// as window "app:test"), place_window ("label", "width", "height": resize, then centre), open_about ("url", as window "about"),
// icon_state / set_icon ("label", "size", "short"),
// navigate_then_emit ("url", "event", "payload": navigates the calling window, then emits), close_window / show_window / window_state ("label"), args.
// Setup emits "early" before the main page has loaded. The main window's close request is refused
// and the window hidden, as in the launcher. HARNESS_EXIT_WITH=n asks for an exit with status n
// right after setup; HARNESS_FAIL_SETUP makes setup fail. With HARNESS_RECORD set, setup, second
// starts and the exit are written to that file as JSON lines. HARNESS_SLOW_START keeps the loop busy above idle
// priority until the main window exists (20 s at most), as a loaded machine does: the setup hook,
// which waits for an idle loop, then comes after everything else of the start. HARNESS_RESTART_INTO
// names a program to hand the run over to after setup, as an update does; the outcome is recorded as
// {"restart": "ok" or the words of the failure}.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <gtk/gtk.h>

#include "pages.hpp"
#include "platform/app.hpp"

using namespace quib::platform;

namespace {

void record(const Json& line) {
    const char* path = std::getenv("HARNESS_RECORD");
    if (!path || !*path) return;
    static std::mutex mutex;
    std::scoped_lock lock(mutex);
    std::ofstream out(path, std::ios::app);
    out << line.dump() << "\n";
}

// The call's arguments as a value; nothing for raw bytes or text that is not JSON. The harness
// judges nothing: it only hands back what it was given.
std::optional<nlohmann::json> args_of(const Invocation& call) {
    if (call.args.is_raw_bytes()) return std::nullopt;
    auto parsed = nlohmann::json::parse(call.args.json_text(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string text_arg(const std::optional<nlohmann::json>& args, const char* name) {
    if (!args || !args->is_object()) return {};
    auto it = args->find(name);
    return it != args->end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool handle(Invocation& call) {
    App& app = *call.app;
    const auto args = args_of(call);
    const std::string& name = call.command;
    if (name == "echo") {
        call.responder.resolve(Json(args.value_or(nullptr)));
    } else if (name == "fail") {
        call.responder.reject(args && args->contains("error") ? Json((*args)["error"]) : Json(nullptr));
    } else if (name == "emit") {
        std::string event = text_arg(args, "event");
        Json payload = args && args->contains("payload") ? Json((*args)["payload"]) : Json(nullptr);
        app.runtime().spawn([&app, event, payload, responder = call.responder] {
            app.emit(event, payload);
            responder.resolve(true);
        });
    } else if (name == "open_app_window" || name == "open_about") {
        WindowSpec layout;
        layout.label = name == "open_about" ? "about" : "app:test";
        layout.url = text_arg(args, "url");
        layout.title = "Harness app";
        auto made = app.create_window(layout);
        if (made) call.responder.resolve(true);
        else call.responder.reject(made.error());
    } else if (name == "close_window" || name == "show_window" || name == "window_state" ||
               name == "place_window") {
        Window* window = app.window(text_arg(args, "label"));
        if (name == "window_state") {
            Json state{{"exists", window != nullptr}, {"visible", window && window->is_visible()}};
            if (window) {
                auto [width, height] = window->inner_size();
                auto [x, y] = window->position();
                state["size"] = {width, height};
                state["position"] = {x, y};
            }
            call.responder.resolve(state);
            return true;
        }
        if (!window) {
            call.responder.reject("There is no such window.");
            return true;
        }
        if (name == "close_window") {
            window->close();   // the same request as the window's close button
        } else if (name == "place_window") {
            window->set_inner_size((*args)["width"].get<double>(), (*args)["height"].get<double>());
            window->center();
        } else {
            window->show();
        }
        call.responder.resolve(true);
    } else if (name == "navigate_then_emit") {
        // The event is sent right after the navigation is asked for: it belongs to the new page.
        Window* window = app.window(call.window_label);
        window->navigate(text_arg(args, "url"));
        app.emit(text_arg(args, "event"), args->value("payload", Json(nullptr)));
        call.responder.resolve(true);
    } else if (name == "icon_state") {
        // The icons GTK holds: the default one for every window and the window's own.
        auto size_of = [](GdkPixbuf* pixbuf) {
            return pixbuf ? Json{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)} : Json(nullptr);
        };
        GList* defaults = gtk_window_get_default_icon_list();
        Json state{{"default", defaults ? size_of(GDK_PIXBUF(defaults->data)) : Json(nullptr)}};
        g_list_free(defaults);
        if (Window* window = app.window(text_arg(args, "label"))) {
            state["own"] = size_of(gtk_window_get_icon(GTK_WINDOW(window->native_window())));
        }
        call.responder.resolve(state);
    } else if (name == "set_icon") {
        // "size" x "size" opaque pixels; "short" leaves the last pixel out.
        RgbaImage image;
        image.width = image.height = (*args)["size"].get<int>();
        image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0xff);
        if (args->value("short", false)) image.pixels.pop_back();
        app.window(text_arg(args, "label"))->set_icon(image);
        call.responder.resolve(true);
    } else if (name == "args") {
        call.responder.resolve(app.args());
    } else {
        return false;
    }
    return true;
}

std::expected<void, std::string> setup(App& app) {
    if (const char* fail = std::getenv("HARNESS_FAIL_SETUP"); fail && *fail) {
        return std::unexpected(std::string("The harness was told to fail its setup."));
    }
    WindowSpec layout;
    layout.label = "main";
    layout.url = "index.html";
    layout.title = "Harness";
    auto made = app.create_window(layout);
    if (!made) return std::unexpected(made.error());
    (*made)->on_event([](Window& window, WindowEvent& event) {
        if (event.kind == WindowEventKind::CloseRequested) {
            event.prevent_close = true;
            window.hide();
        }
    });
    // Sent before the page has loaded: it must be held until the page listens.
    app.emit("early", Json{{"n", 1}});
    record(Json{{"setup", true}, {"args", app.args()}});
    if (const char* code = std::getenv("HARNESS_EXIT_WITH"); code && *code) {
        // Asked from another thread, as the launcher's background work would.
        app.runtime().spawn([&app, status = std::atoi(code)] { app.request_exit(status); });
    }
    if (const char* program = std::getenv("HARNESS_RESTART_INTO"); program && *program) {
        app.runtime().post_blocking([&app, path = std::string(program)] {
            auto restarted = app.restart_into(path);
            record(Json{{"restart", restarted ? std::string("ok") : restarted.error()}});
        });
    }
    return {};
}

// A source that is always ready, ranked below the toolkit's and the web engine's own work but above
// idle sources, until `app` has a main window or the time is up.
void keep_the_loop_busy(App& app) {
    struct Busy {
        App* app;
        gint64 until;
    };
    auto* busy = new Busy{&app, g_get_monotonic_time() + 20 * G_USEC_PER_SEC};
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 50,
        [](gpointer data) -> gboolean {
            auto* state = static_cast<Busy*>(data);
            if (state->app->window("main") || g_get_monotonic_time() > state->until) return G_SOURCE_REMOVE;
            g_usleep(1000);
            return G_SOURCE_CONTINUE;
        },
        busy, [](gpointer data) { delete static_cast<Busy*>(data); });
}

}  // namespace

int main(int argc, char** argv) {
    AppOptions options;
    options.application_id = "quib.kemroapp.harness";
    options.invoke_handler = handle;
    options.setup = setup;
    options.on_second_instance = [](App& app, std::vector<std::string> args, std::string folder) {
        record(Json{{"second", {{"args", args}, {"cwd", folder}}}});
        app.emit("second-start", Json{{"args", args}, {"cwd", folder}});
    };
    auto app = build_app(std::move(options), quib::harness::harness_context(), argc, argv);
    if (!app) {
        std::fprintf(stderr, "the harness could not start: %s\n", app.error().c_str());
        return 1;
    }
    if (const char* slow = std::getenv("HARNESS_SLOW_START"); slow && *slow) keep_the_loop_busy(**app);
    int code = run_app(**app, [](App& running, RunEvent event) {
        if (event == RunEvent::ExitRequested) record(Json{{"exit_requested", true}});
        // The windows are still there when the exit event arrives.
        if (event == RunEvent::Exit) record(Json{{"exit", true}, {"windows", running.window_labels()}});
    });
    return code;
}
