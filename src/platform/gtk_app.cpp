// The application: single instance over the session bus, the setup hook, the run events, the
// window registry, the page bridge's native half and the automation hooks for WebDriver.

#include "platform/gtk_app.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <glib-unix.h>

#include "platform/assets.hpp"
#include "platform/bridge_policy.hpp"
#include "platform/json_text.hpp"
#include "platform/own_page_view.hpp"
#include "platform/paint_report.hpp"
#include "platform/quit_signals.hpp"
#include "platform/responder.hpp"
#include "platform/successor.hpp"
#include "platform/tray.hpp"
#include "support/argument_error.hpp"
#include "support/descriptor_limit.hpp"
#include "support/own_environment.hpp"

namespace quib::platform {
namespace {

void on_startup(GApplication*, gpointer self) { static_cast<GtkApp*>(self)->startup(); }

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    return static_cast<GtkApp*>(self)->command_line(command_line);
}

gboolean on_quit_signal(gint fd, GIOCondition, gpointer self) {
    drain_quit_signals(fd);
    static_cast<GtkApp*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkApp*>(self)->automation_web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, g_get_prgname());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(app->context().identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

std::string string_member(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object) || !jsc_value_object_has_property(object, name)) return {};
    auto member = adopt(jsc_value_object_get_property(object, name));
    if (!member || !jsc_value_is_string(member.get())) return {};
    GCharPtr text(jsc_value_to_string(member.get()));
    return text ? text.get() : "";
}

// A member's text with its length: read as a C string it would end at its first NUL byte, and
// "launcher_info\u0000x" would pass for a real name. Empty when the member is not a string.
std::string whole_string_member(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object) || !jsc_value_object_has_property(object, name)) return {};
    auto member = adopt(jsc_value_object_get_property(object, name));
    if (!member || !jsc_value_is_string(member.get())) return {};
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(member.get()),
                                                             &g_bytes_unref);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return data ? std::string(data, size) : std::string();
}

Json failure(Json error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

// Said to the window manager once the window has its surface, before it is mapped: every function
// but maximising (so the title bar carries no maximise button and the manager refuses to maximise).
void forbid_maximizing(GtkWidget* widget, gpointer) {
    if (GdkWindow* surface = gtk_widget_get_window(widget)) {
        gdk_window_set_functions(surface, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
    }
}

}  // namespace

GtkApp::GtkApp(AppOptions options, AppContext context, int argc, char** argv, bool automation)
    : options_(std::move(options)),
      context_(std::move(context)),
      argc_(argc),
      argv_(argv),
      automation_(automation),
      main_thread_(std::this_thread::get_id()),
      secret_(make_bridge_secret()) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (arg != "--automation") args_.push_back(std::move(arg));
    }
    if (!context_.bridge_script.empty()) injected_script_ = wrap_bridge_script(context_.bridge_script, secret_);
}

GtkApp::~GtkApp() {
    if (release_source_ != 0) g_source_remove(release_source_);
    if (setup_source_ != 0) g_source_remove(setup_source_);
    if (quit_signal_source_ != 0) g_source_remove(quit_signal_source_);
    for (auto& [label, window] : windows_) window->disconnect();
    for (auto& window : released_) window->disconnect();
    calls_.clear();
}

std::expected<void, std::string> GtkApp::build() {
    // The program's entry hands a second start over through the same command-line exchange, under
    // the same application id (src/entry/hand_off.cpp), before this is ever built; under automation
    // it never does.
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                (automation_ ? G_APPLICATION_NON_UNIQUE : 0));
    application_ = adopt(gtk_application_new(options_.application_id.c_str(), flags));
    if (!application_) return std::unexpected("The application could not be made.");
    g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_.get()), nullptr, &error)) {
        std::string message = error ? error->message : "The application could not be registered.";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    if (g_application_get_is_remote(G_APPLICATION(application_.get()))) {
        // A second start that the program's entry did not hand over itself (two first starts at
        // once, say: this registration is what decides between them): the running instance gets our
        // arguments and working folder through its command-line handler; this process has nothing
        // more to do.
        g_application_run(G_APPLICATION(application_.get()), argc_, argv_);
        std::fflush(nullptr);
        std::exit(0);
    }
    return {};
}

void GtkApp::startup() {
    // Every window of the process stays alive while all of them are hidden; only an exit request
    // ends the run.
    g_application_hold(G_APPLICATION(application_.get()));
    // A desktop session that ends, or a user's kill, ends the launcher as its Quit does: window
    // frames saved, engine runs and the model watch's child ended (nothing of ours outlives the
    // launcher).
    if (auto signals = catch_quit_signals()) {
        quit_signal_source_ = g_unix_fd_add(*signals, G_IO_IN, on_quit_signal, this);
    } else {
        std::fprintf(stderr, "the launcher cannot catch the signals that end it: %s\n", signals.error().c_str());
    }
    web_context_ = adopt(webkit_web_context_new());
    register_asset_scheme(web_context_.get(), context_);
    default_icon_ = pixbuf_from_rgba(context_.default_window_icon);
    if (default_icon_) gtk_window_set_default_icon(default_icon_.get());
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

int GtkApp::command_line(GApplicationCommandLine* command_line) {
    if (!g_application_command_line_get_is_remote(command_line)) {
        // Our own start: the setup hook runs once the loop turns (or earlier, when an automation
        // session asks for the main view first).
        if (!setup_started_ && setup_source_ == 0) {
            setup_source_ = g_idle_add(
                [](gpointer self) -> gboolean {
                    auto* app = static_cast<GtkApp*>(self);
                    app->setup_source_ = 0;
                    app->run_setup();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        return 0;
    }
    int count = 0;
    gchar** arguments = g_application_command_line_get_arguments(command_line, &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.emplace_back(arguments[i] ? arguments[i] : "");
    g_strfreev(arguments);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (options_.on_second_instance) {
        try {
            options_.on_second_instance(*this, std::move(args), cwd ? cwd : "");
        } catch (const std::exception& error) {
            std::fprintf(stderr, "handing over a second start failed: %s\n", error.what());
        }
    }
    return 0;
}

void GtkApp::run_setup() {
    if (setup_started_) return;
    setup_started_ = true;
    if (setup_source_ != 0) {
        g_source_remove(setup_source_);
        setup_source_ = 0;
    }
    if (options_.setup) {
        std::expected<void, std::string> result;
        try {
            result = options_.setup(*this);
        } catch (const std::exception& error) {
            result = std::unexpected(std::string(error.what()));
        }
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            request_exit(1);
            return;
        }
    }
    if (on_run_event_) on_run_event_(*this, RunEvent::Ready);
}

int GtkApp::run(RunEventHook on_run_event) {
    on_run_event_ = std::move(on_run_event);
    g_application_run(G_APPLICATION(application_.get()), argc_, argv_);
    if (on_run_event_) on_run_event_(*this, RunEvent::Exit);
    // The windows go after the exit event, so its handler still finds them.
    std::vector<GtkWidget*> widgets;
    for (auto& [label, window] : windows_) widgets.push_back(GTK_WIDGET(window->native_window()));
    for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
    windows_.clear();
    released_.clear();
    calls_.clear();
    // The application itself is never destroyed (threads may still hold it), so what must not
    // outlive the run goes now: the tray icons and their picture files.
    if (auto host = state<TrayHost>()) host->remove_all();
    return exit_code_;
}

void GtkApp::release_instance_name() {
    if (automation_ || !application_) return;   // under automation the name was never taken
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
    if (!bus) return;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", options_.application_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
        std::fprintf(stderr, "the launcher's name could not be given up: %s\n", error->message);
        g_clear_error(&error);
    }
}

void GtkApp::request_exit(int code) {
    on_main([this, code] {
        exit_code_ = code;
        if (on_run_event_) on_run_event_(*this, RunEvent::ExitRequested);
        g_application_quit(G_APPLICATION(application_.get()));
    });
}

std::expected<void, std::string> GtkApp::restart_into(const std::filesystem::path& program) {
    // The hand-over happens on the main thread, where the exit's savings are made; this thread waits
    // for it. Should the loop never come round to it (the launcher is ending anyway), it is called off
    // and can no longer start anything.
    struct Handover {
        std::mutex mutex;
        std::condition_variable done;
        bool called_off = false;
        std::optional<std::expected<Successor, std::string>> started;
    };
    auto handover = std::make_shared<Handover>();
    on_main([this, program, handover] {
        std::scoped_lock lock(handover->mutex);
        if (handover->called_off) return;
        // The next launcher reads what this one saves at its exit (the frames of app windows), so it
        // is saved before that launcher starts; and it must find the name free, or it would hand its
        // start over to this one.
        if (on_run_event_) on_run_event_(*this, RunEvent::ExitRequested);
        release_instance_name();
        handover->started = Successor::start(program, args_);
        handover->done.notify_all();
    });
    std::unique_lock lock(handover->mutex);
    if (!handover->done.wait_for(lock, std::chrono::seconds(10), [&] { return handover->started.has_value(); })) {
        handover->called_off = true;
        return std::unexpected("could not be started: this launcher is ending");
    }
    if (!*handover->started) {
        reclaim_instance_name();
        return std::unexpected("could not be started: " + handover->started->error());
    }
    Successor successor = std::move(**handover->started);
    lock.unlock();
    if (auto taken = std::move(successor).wait_for_takeover([this] { return instance_name_owner(); }); !taken) {
        reclaim_instance_name();
        return taken;
    }
    request_exit(0);
    return {};
}

void GtkApp::reclaim_instance_name() {
    if (automation_ || !application_) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
    if (!bus) return;
    constexpr guint32 kDoNotQueue = 4;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", options_.application_id.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    constexpr guint32 kPrimaryOwner = 1;
    constexpr guint32 kAlreadyOwner = 4;
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    if (error) {
        std::fprintf(stderr, "the launcher's name could not be taken back: %s\n", error->message);
        g_clear_error(&error);
    } else if (answer != kPrimaryOwner && answer != kAlreadyOwner) {
        std::fprintf(stderr, "the launcher's name could not be taken back: another program holds it\n");
    }
}

std::optional<pid_t> GtkApp::instance_name_owner() {
    if (!application_) return std::nullopt;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", options_.application_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, nullptr);
    if (!reply) return std::nullopt;   // nobody holds the name (yet)
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

void GtkApp::on_main(Work work) {
    if (!work) return;
    if (std::this_thread::get_id() == main_thread_) {
        work();
        return;
    }
    // Always queued from other threads: g_main_context_invoke would run the work right there on
    // the calling thread whenever the loop is not running (before the run, after it).
    auto* boxed = new Work(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<Work*>(data))();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "main-thread work failed: %s\n", error.what());
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Work*>(data); });
}

void GtkApp::emit(const std::string& event, const Json& payload) {
    Json delivered{{"event", event}, {"payload", payload}};
    on_main([this, delivered = std::move(delivered)] {
        for (const char* label : {"main", "about"}) {
            auto it = windows_.find(std::string_view(label));
            if (it != windows_.end()) it->second->post_event(delivered);
        }
    });
}

std::expected<Window*, std::string> GtkApp::create_window(const WindowSpec& layout) {
    if (layout.label.empty()) return std::unexpected("A window needs a label.");
    if (windows_.contains(layout.label)) return std::unexpected("A window labelled " + layout.label + " already exists.");
    if (!web_context_) return std::unexpected("Windows can only be made once the application has started.");

    auto content = adopt(webkit_user_content_manager_new());
    if (window_has_bridge(layout.label) && !injected_script_.empty()) {
        // The bridge goes into the top frame of pages of our own scheme only; the secret in its
        // closure is what the message handler checks.
        const char* allow[] = {"quib://*/*", nullptr};
        WebKitUserScript* script = webkit_user_script_new(
            injected_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
        std::string name(kBridgeHandlerName);
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), name.c_str(),
                                                                               nullptr);
    }
    // Views are only ever controlled by automation when it was asked for; the property can only be
    // set when the view is made.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                              "user-content-manager", content.get(),
                                              "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                              nullptr));
    // Under automation our pages keep WebKit's compositor: a WebDriver screenshot waits for the
    // compositor's next frame, which a page drawn without it never sends while nothing on it changes.
    if (window_has_bridge(layout.label) && !automation_) settle_own_page_view(view);
    if (window_has_bridge(layout.label)) mark_own_page_view(view);
    GtkWidget* widget = gtk_application_window_new(application_.get());
    auto* gtk_window = GTK_WINDOW(widget);
    gtk_window_set_title(gtk_window, layout.title.c_str());
    gtk_window_set_default_size(gtk_window, std::max(1, static_cast<int>(layout.width)),
                                std::max(1, static_cast<int>(layout.height)));
    gtk_window_set_resizable(gtk_window, layout.resizable ? TRUE : FALSE);
    if (!layout.maximizable) g_signal_connect(widget, "realize", G_CALLBACK(forbid_maximizing), nullptr);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    if (window_has_bridge(layout.label)) paint_own_page_background(gtk_window, view, context_.own_page_background);

    auto window = std::make_unique<WebWindow>(*this, layout.label, gtk_window, view, std::move(content));
    if (layout.min_size) window->set_min_size(layout.min_size->first, layout.min_size->second);
    if (layout.position) {
        gtk_window_move(gtk_window, static_cast<int>(layout.position->first), static_cast<int>(layout.position->second));
    } else {
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    }
    // Benchmarks only (test builds, and off unless asked for at start): when the main page is painted.
    if (options_.paint_report && layout.label == "main") {
        if (const auto& report = paint_report_asked()) report_paints(view, *report);
    }
    WebWindow* raw = window.get();
    windows_.emplace(layout.label, std::move(window));
    gtk_widget_show(GTK_WIDGET(view));
    if (layout.visible) gtk_widget_show_all(widget);
    raw->navigate(layout.url);
    return raw;
}

Window* GtkApp::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> GtkApp::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

void GtkApp::window_destroyed(WebWindow& window) {
    window.fire(WindowEventKind::Destroyed);
    auto it = windows_.find(window.label());
    if (it == windows_.end() || it->second.get() != &window) return;
    // The label is free at once; the object itself goes once this signal has returned.
    window.disconnect();
    released_.push_back(std::move(it->second));
    windows_.erase(it);
    if (release_source_ == 0) {
        release_source_ = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* app = static_cast<GtkApp*>(self);
                app->release_source_ = 0;
                app->released_.clear();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

WebKitWebView* GtkApp::automation_web_view() {
    if (automation_view_given_) return nullptr;
    // The driver asks for its view as soon as its session starts, which can be before the loop has
    // come round to the setup hook (a busy machine makes that likely). The main window is made by
    // that hook, so it runs now rather than on its turn; answering without a view would fail the
    // whole session.
    if (setup_source_ != 0) run_setup();
    auto* main = window("main");
    if (!main) return nullptr;
    automation_view_given_ = true;
    return WEBKIT_WEB_VIEW(main->native_web_view());
}

std::expected<std::filesystem::path, std::string> GtkApp::resource_dir() const {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return std::unexpected("The folder of the running program could not be found: " + error.message());
    }
    return program.parent_path();
}

void GtkApp::script_message(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply) {
    PendingReply pending(reply, jsc_value_get_context(message));
    std::string kind = string_member(message, "kind");
    std::string command = whole_string_member(message, "command");
    const char* uri = webkit_web_view_get_uri(window.view());
    if (!bridge_call_allowed(window.label(), uri ? uri : "", string_member(message, "secret"), secret_)) {
        pending.send(failure(not_found_error(kind == "invoke" ? command : kind)));
        return;
    }
    if (kind == "events") {
        window.poll_events(std::move(pending));
        return;
    }
    // Command names are compared whole: no command's name holds a NUL byte.
    if (kind != "invoke" || command.find('\0') != std::string::npos) {
        pending.send(failure(not_found_error(kind == "invoke" ? command : kind)));
        return;
    }

    // The arguments' text goes to the command unparsed: its argument readers are the only judge,
    // once it is within the limit every call has.
    CallArgs args = jsc_value_object_has_property(message, "bytes") ? CallArgs(std::nullopt)
                                                                      : CallArgs(string_member(message, "args"));
    if (args.json_text().size() > kMostArgumentsBytes) {
        pending.send(failure(support::arguments_too_long_error(command, args.json_text())));
        return;
    }
    std::uint64_t id = next_call_++;
    calls_.emplace(id, PendingCall{std::move(pending), window.label()});
    Responder responder = make_responder(
        [this, id](bool ok, Json value) {
            on_main([this, id, ok, value = std::move(value)]() mutable { answer_call(id, ok, std::move(value)); });
        },
        // Nobody will answer: let the page's call go rather than keep it forever.
        [this, id] { on_main([this, id] { calls_.erase(id); }); });
    Invocation invocation{command, std::move(args), window.label(), this, responder};
    bool served = false;
    try {
        served = options_.invoke_handler && options_.invoke_handler(invocation);
    } catch (const std::exception& error) {
        responder.reject(std::string(error.what()));
        return;
    } catch (...) {
        responder.reject("The command failed.");
        return;
    }
    if (!served) responder.reject(not_found_error(command));
}

void GtkApp::answer_call(std::uint64_t id, bool ok, Json value) {
    auto it = calls_.find(id);
    if (it == calls_.end()) return;
    auto window = windows_.find(it->second.label);
    const std::uint64_t after = window != windows_.end() ? window->second->events_posted() : 0;
    it->second.reply.send_text(answer_text(ok, value, after));
    calls_.erase(it);
}

std::expected<std::unique_ptr<App>, std::string> build_app(AppOptions options, AppContext context, int argc,
                                                           char** argv) {
    // JavaScriptCore stops threads for its garbage collector with SIGUSR1 unless it is told another
    // signal; SIGUSR1 is one of the signals that end the launcher (quit_signals.hpp), so it is given
    // SIGPWR before anything of WebKit starts. The web processes inherit the choice; the programs the
    // launcher starts itself do not (a value the user set stays the user's, for them too).
    support::set_for_launcher_only("JSC_SIGNAL_FOR_GC", std::to_string(SIGPWR));
    support::raise_descriptor_limit();
    if (options.paint_report) (void)paint_report_asked();   // the benchmarks' switch is read once, at start
    const bool automation = automation_asked(argc, argv, std::getenv("WEBKIT_INSPECTOR_SERVER"));
    auto app = std::make_unique<GtkApp>(std::move(options), std::move(context), argc, argv, automation);
    if (auto built = app->build(); !built) return std::unexpected(built.error());
    return app;
}

int run_app(App& app, RunEventHook on_run_event) {
    return static_cast<GtkApp&>(app).run(std::move(on_run_event));
}

}  // namespace quib::platform
