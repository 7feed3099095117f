#pragma once
// The desktop web layer: one GtkApplication (single instance over the D-Bus session bus), labelled
// windows each holding a WebKit web view, our own URI scheme serving the compiled-in assets, the page
// bridge (invoke / listen), events to our own pages, the registered state and the run events.
//
// Threads: everything here is called on the GTK main thread unless it says "any thread".

#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/call_args.hpp"
#include "platform/context.hpp"
#include "platform/runtime.hpp"
#include "platform/single_instance.hpp"

namespace quib::platform {

// Answers and event payloads keep the key order they were built with: records with a declared key
// order are built as ordered objects, and free-form values (sorted) keep their sorted order.
using Json = nlohmann::ordered_json;
class App;
class Window;

// Answers one page call exactly once. Copies share one slot: the first answer is delivered, later
// ones are dropped. Any thread; the answer reaches the page on the main thread.
class Responder {
public:
    struct Slot;
    explicit Responder(std::shared_ptr<Slot> slot);
    void resolve(Json value) const;
    void reject(Json error) const;
    bool answered() const;

private:
    std::shared_ptr<Slot> slot_;
};

// One command call from one of our own pages.
struct Invocation {
    std::string command;
    // The named arguments as JSON text, or a raw byte payload, on which every keyed argument read
    // fails.
    CallArgs args;
    std::string window_label;   // "main" or "about"
    App* app = nullptr;
    Responder responder;
};

// Returns whether the name was served. When it returns false the layer rejects the call with its
// own not-found error.
using InvokeHandler = std::function<bool(Invocation&)>;

enum class WindowEventKind { CloseRequested, Resized, Moved, Focused, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    // Close requests only: set to true to keep the window alive.
    bool prevent_close = false;
};

// What a new window looks like. `url` is either a page of our own asset table ("index.html",
// "about.html") or a full web address (app windows).
struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    std::optional<std::pair<double, double>> position;   // logical units; none: centred
    bool resizable = true;
    // false: the window manager is told the window has no maximised state (no maximise button).
    bool maximizable = true;
    bool visible = true;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void set_inner_size(double width, double height) = 0;
    virtual void set_min_size(double width, double height) = 0;
    virtual void center() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool is_visible() const = 0;
    virtual void unminimize() = 0;
    virtual void focus() = 0;
    virtual void set_icon(const RgbaImage& image) = 0;
    virtual void navigate(const std::string& url) = 0;
    virtual std::string current_url() const = 0;
    // Inner size and outer position in logical units.
    virtual std::pair<double, double> inner_size() const = 0;
    virtual std::pair<double, double> position() const = 0;
    // The same request as the window's close button: the event handlers may refuse it.
    virtual void close() = 0;
    // Adds a handler; every handler sees every event of this window.
    virtual void on_event(std::function<void(Window&, WindowEvent&)> handler) = 0;
    // The GtkWindow* and WebKitWebView* for the code that owns the window's special behaviour.
    virtual void* native_window() const = 0;
    virtual void* native_web_view() const = 0;
};

enum class RunEvent { Ready, ExitRequested, Exit };

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using SecondInstanceHook =
    std::function<void(App&, std::vector<std::string> args, std::string working_folder)>;
using RunEventHook = std::function<void(App&, RunEvent)>;

class App {
public:
    virtual ~App() = default;

    // Registered state, found by type. A second registration of the same type keeps the first and
    // returns false. Any thread.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::scoped_lock lock(state_mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::scoped_lock lock(state_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // Sends an event to the pages of `main` and `about`. An event sent before a page's scripts have
    // loaded is held and delivered once they have. Any thread.
    virtual void emit(const std::string& event, const Json& payload) = 0;

    virtual std::expected<Window*, std::string> create_window(const WindowSpec& layout) = 0;
    // A window lives until it is destroyed (closed and not refused); keep its label, not the pointer,
    // across turns of the main loop.
    virtual Window* window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() const = 0;

    // Runs `work` on the main thread. Any thread.
    virtual void on_main(Work work) = 0;
    // Ends the event loop; the process exits with `code`. Any thread.
    virtual void request_exit(int code) = 0;
    // Hands over to `program`, the launcher that follows this one: what an exit saves is saved, the
    // single-instance name is given up, and `program` is started on its own with this run's
    // arguments. Once it holds the name, this run ends as request_exit(0) does and the result is ok.
    // When it ends first, or never takes the name (it is stopped then), this launcher takes its name
    // back and carries on; the error says what became of the program, in words that follow "the new
    // version ". Blocks for up to half a minute: never call it on the main thread.
    virtual std::expected<void, std::string> restart_into(const std::filesystem::path& program) = 0;

    // The folder of resources beside the program (runtime/, icons/).
    virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;
    virtual const AppContext& context() const = 0;
    // The program's arguments after its own name.
    virtual const std::vector<std::string>& args() const = 0;
    // The shared async runtime, started on first use. Any thread.
    virtual Runtime& runtime() = 0;

private:
    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::any> states_;
};

struct AppOptions {
    std::string application_id{kApplicationId};
    SecondInstanceHook on_second_instance;
    InvokeHandler invoke_handler;
    SetupHook setup;
    // Whether the benchmarks' paint report (QUIB_BENCH_PAINT, paint_report.hpp) may be given: test
    // builds only, so a release build reads no benchmark switch.
    bool paint_report = false;
};

// Builds the application. A second start of the program hands its arguments and working folder to
// the running one and ends here with exit status 0 (the process exits; setup never runs). Automation
// for WebDriver is on only with --automation among the arguments and WEBKIT_INSPECTOR_SERVER set.
// Returns the error's description when the application cannot be built.
std::expected<std::unique_ptr<App>, std::string> build_app(AppOptions options, AppContext context,
                                                           int argc, char** argv);

// Runs the event loop until an exit is requested; returns the exit code. `setup` runs once when the
// loop is ready; if it fails, its message goes to standard error and the run ends with status 1.
int run_app(App& app, RunEventHook on_run_event);

}  // namespace quib::platform
