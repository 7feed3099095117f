#pragma once
// The GTK side of the layer: the application object, its web windows and the page bridge's native
// half. Internal to src/platform; other modules use app.hpp.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app.hpp"
#include "platform/event_mailbox.hpp"
#include "platform/gobject_ptr.hpp"

namespace quib::platform {

class GtkApp;

// A page message waiting for its answer. Holds the reply and the script context the answer has to
// be made in; answering or dropping it gives both back.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
    PendingReply(PendingReply&& other) noexcept;
    PendingReply& operator=(PendingReply&& other) noexcept;
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply();
    // Sends `value` to the page as the message's result. Once only; later calls do nothing.
    void send(const Json& value);
    // The same with the result already written as JSON text.
    void send_text(const std::string& text);

private:
    void release();
    WebKitScriptMessageReply* reply_ = nullptr;
    GObjectPtr<JSCContext> context_;
};

class WebWindow final : public Window {
public:
    WebWindow(GtkApp& app, std::string label, GtkWindow* window, WebKitWebView* view,
              GObjectPtr<WebKitUserContentManager> content);
    ~WebWindow() override;

    const std::string& label() const override { return label_; }
    void set_inner_size(double width, double height) override;
    void set_min_size(double width, double height) override;
    void center() override;
    void show() override;
    void hide() override;
    bool is_visible() const override;
    void unminimize() override;
    void focus() override;
    void set_icon(const RgbaImage& image) override;
    void navigate(const std::string& url) override;
    std::string current_url() const override;
    std::pair<double, double> inner_size() const override;
    std::pair<double, double> position() const override;
    void close() override;
    void on_event(std::function<void(Window&, WindowEvent&)> handler) override;
    void* native_window() const override { return window_.get(); }
    void* native_web_view() const override { return view_.get(); }

    GtkApp& app() { return app_; }
    WebKitWebView* view() const { return view_.get(); }

    // Dispatches one window event to the handlers; returns whether a close was refused.
    bool fire(WindowEventKind kind);
    // Events for the page (main thread).
    void post_event(const Json& event);
    // How many events have been posted to the page now shown (held ones included). Every answer
    // carries this figure, and the page settles the answer only once it has received that many
    // events, so an answer never overtakes the events sent before it.
    std::uint64_t events_posted() const { return events_posted_; }
    void poll_events(PendingReply reply);
    void load_changed(WebKitLoadEvent event);
    void configured(int x, int y, int width, int height);
    // The page is about to be replaced: the open event request is released, events are held.
    void begin_replacement();
    // Detaches every signal of ours, so nothing calls into a window being released.
    void disconnect();

private:
    GtkApp& app_;
    std::string label_;
    bool bridged_;
    GObjectPtr<GtkWindow> window_;
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<WebKitUserContentManager> content_;
    std::vector<std::function<void(Window&, WindowEvent&)>> handlers_;
    EventMailbox mailbox_;
    std::uint64_t events_posted_ = 0;
    std::optional<PendingReply> open_poll_;
    std::optional<std::pair<int, int>> last_size_;
    std::optional<std::pair<int, int>> last_position_;
    std::optional<std::pair<int, int>> requested_size_;
};

class GtkApp final : public App {
public:
    GtkApp(AppOptions options, AppContext context, int argc, char** argv, bool automation);
    ~GtkApp() override;

    // Makes the GtkApplication and registers it on the session bus. In a second start this hands the
    // arguments to the running instance and exits the process with status 0.
    std::expected<void, std::string> build();
    int run(RunEventHook on_run_event);

    void emit(const std::string& event, const Json& payload) override;
    std::expected<Window*, std::string> create_window(const WindowSpec& layout) override;
    Window* window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    void on_main(Work work) override;
    void request_exit(int code) override;
    std::expected<void, std::string> restart_into(const std::filesystem::path& program) override;
    std::expected<std::filesystem::path, std::string> resource_dir() const override;
    const AppContext& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return args_; }
    Runtime& runtime() override { return shared_runtime(); }

    // Called from the GLib signal trampolines.
    void startup();
    int command_line(GApplicationCommandLine* command_line);
    // Runs the setup hook, once: on the idle turn it was given, or earlier when an automation
    // session asks for the main view before that turn has come.
    void run_setup();
    void script_message(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);
    void window_destroyed(WebWindow& window);
    WebKitWebView* automation_web_view();

private:
    void answer_call(std::uint64_t id, bool ok, Json value);
    // Gives up the single-instance name on the session bus and waits until the bus has taken it
    // back, so that a program started next can hold it; and asks for it again. Any thread.
    void release_instance_name();
    void reclaim_instance_name();
    // The process that holds the single-instance name, when one does. Any thread.
    std::optional<pid_t> instance_name_owner();

    AppOptions options_;
    AppContext context_;
    int argc_;
    char** argv_;
    bool automation_;
    std::thread::id main_thread_;   // the thread that built the application runs its loop
    std::vector<std::string> args_;
    std::string secret_;
    std::string injected_script_;
    GObjectPtr<GtkApplication> application_;
    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<GdkPixbuf> default_icon_;
    RunEventHook on_run_event_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    std::vector<std::unique_ptr<WebWindow>> released_;
    struct PendingCall {
        PendingReply reply;
        std::string label;   // the calling window
    };
    std::unordered_map<std::uint64_t, PendingCall> calls_;
    std::uint64_t next_call_ = 1;
    guint release_source_ = 0;
    int exit_code_ = 0;
    guint setup_source_ = 0;   // the idle source that will run the setup hook
    guint quit_signal_source_ = 0;   // the quit signals (quit_signals.hpp) end the run as an exit does
    bool setup_started_ = false;
    bool automation_view_given_ = false;
};

// The icon as a pixbuf, or nothing when the pixels do not make a whole image.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image);

// Registers our URI scheme on `context`, serving `app`'s asset table.
void register_asset_scheme(WebKitWebContext* context, const AppContext& app_context);

}  // namespace quib::platform
