// One labelled window holding one web view: the window requests, its events, and the event
// delivery of the pages that carry the bridge.

#include <algorithm>
#include <tuple>

#include "platform/assets.hpp"
#include "platform/bridge_policy.hpp"
#include "platform/gtk_app.hpp"
#include "platform/json_text.hpp"

namespace quib::platform {

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(reply ? webkit_script_message_reply_ref(reply) : nullptr), context_(retain(context)) {}

PendingReply::PendingReply(PendingReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)), context_(std::move(other.context_)) {}

PendingReply& PendingReply::operator=(PendingReply&& other) noexcept {
    if (this != &other) {
        release();
        reply_ = std::exchange(other.reply_, nullptr);
        context_ = std::move(other.context_);
    }
    return *this;
}

PendingReply::~PendingReply() { release(); }

void PendingReply::release() {
    if (reply_) webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    context_.reset();
}

void PendingReply::send(const Json& value) {
    if (!reply_ || !context_) return;
    // It travels as JSON text and the page parses it: WebKit's own conversion of a reply value does
    // not keep the order of an object's keys, and records are answered in their declared order.
    send_text(json_text(value));
}

void PendingReply::send_text(const std::string& text) {
    if (!reply_ || !context_) return;
    auto result = adopt(jsc_value_new_string(context_.get(), text.c_str()));
    if (result) webkit_script_message_reply_return_value(reply_, result.get());
    else webkit_script_message_reply_return_error_message(reply_, "The answer could not be read.");
    release();
}

namespace {

// Signal trampolines: GLib calls plain functions; none lets an exception out.

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    return static_cast<WebWindow*>(self)->fire(WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->app().window_destroyed(*window);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    static_cast<WebWindow*>(self)->configured(event->x, event->y, event->width, event->height);
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebWindow*>(self)->fire(WindowEventKind::Focused);
    return FALSE;
}

// A page or the automation driver asked to close the view: the same as the window's close button.
void on_view_close(WebKitWebView*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (!window->fire(WindowEventKind::CloseRequested)) {
        gtk_widget_destroy(GTK_WIDGET(window->native_window()));
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    static_cast<WebWindow*>(self)->load_changed(event);
}

// Our own pages never leave our own scheme and never open windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !is_own_scheme(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->app().script_message(*window, message, reply);
    return TRUE;
}

}  // namespace

WebWindow::WebWindow(GtkApp& app, std::string label, GtkWindow* window, WebKitWebView* view,
                     GObjectPtr<WebKitUserContentManager> content)
    : app_(app),
      label_(std::move(label)),
      bridged_(window_has_bridge(label_)),
      window_(retain(window)),
      view_(retain(view)),
      content_(std::move(content)) {
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    if (bridged_) {
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
        g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
    }
}

WebWindow::~WebWindow() { disconnect(); }

void WebWindow::disconnect() {
    if (window_) g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
    open_poll_.reset();
}

bool WebWindow::fire(WindowEventKind kind) {
    WindowEvent event{kind};
    // A handler may add handlers; go over a copy.
    auto handlers = handlers_;
    for (auto& handler : handlers) {
        try {
            handler(*this, event);
        } catch (...) {
            // A failing handler must not unwind through GTK; the event goes on to the others.
        }
    }
    return kind == WindowEventKind::CloseRequested && event.prevent_close;
}

void WebWindow::configured(int x, int y, int width, int height) {
    auto size = std::pair{width, height};
    auto place = std::pair{x, y};
    if (requested_size_ == size) requested_size_.reset();
    if (last_size_ && *last_size_ != size) fire(WindowEventKind::Resized);
    if (last_position_ && *last_position_ != place) fire(WindowEventKind::Moved);
    last_size_ = size;
    last_position_ = place;
}

void WebWindow::on_event(std::function<void(Window&, WindowEvent&)> handler) {
    if (handler) handlers_.push_back(std::move(handler));
}

void WebWindow::set_inner_size(double width, double height) {
    auto size = std::pair{std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height))};
    gtk_window_resize(window_.get(), size.first, size.second);
    // The window system answers later; until it has, centring goes by the size asked for.
    requested_size_ = size;
}

void WebWindow::set_min_size(double width, double height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(width);
    geometry.min_height = static_cast<int>(height);
    gtk_window_set_geometry_hints(window_.get(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void WebWindow::center() {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!gtk_widget_get_realized(widget) || !surface) {
        gtk_window_set_position(window_.get(), GTK_WIN_POS_CENTER);
        return;
    }
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_.get(), &width, &height);
    if (requested_size_) std::tie(width, height) = *requested_size_;
    gtk_window_move(window_.get(), area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
}

void WebWindow::show() { gtk_widget_show_all(GTK_WIDGET(window_.get())); }

void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_.get())); }

bool WebWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_.get())); }

void WebWindow::unminimize() { gtk_window_deiconify(window_.get()); }

void WebWindow::focus() { gtk_window_present(window_.get()); }

void WebWindow::set_icon(const RgbaImage& image) {
    if (auto pixbuf = pixbuf_from_rgba(image)) gtk_window_set_icon(window_.get(), pixbuf.get());
}

void WebWindow::navigate(const std::string& url) {
    std::string address = page_address(url);
    // Events sent after this call belong to the page asked for, not to the one it replaces. Only a
    // load of our own scheme is sure to start (others are refused in these windows), so only then
    // is holding begun here rather than when the load reports its start.
    if (bridged_ && is_own_scheme(address)) begin_replacement();
    webkit_web_view_load_uri(view_.get(), address.c_str());
}

void WebWindow::begin_replacement() {
    if (mailbox_.navigation_started() && open_poll_) open_poll_->send(nullptr);
    open_poll_.reset();
    // The new page counts from zero; the events still held go to it.
    events_posted_ = mailbox_.held();
}

std::string WebWindow::current_url() const {
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri ? uri : "";
}

std::pair<double, double> WebWindow::inner_size() const {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_.get(), &width, &height);
    return {width, height};
}

std::pair<double, double> WebWindow::position() const {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_.get(), &x, &y);
    return {x, y};
}

void WebWindow::close() { gtk_window_close(window_.get()); }

void WebWindow::post_event(const Json& event) {
    if (!bridged_) return;
    ++events_posted_;
    if (auto batch = mailbox_.post(event)) {
        if (open_poll_) open_poll_->send(Json(std::move(*batch)));
        open_poll_.reset();
    }
}

void WebWindow::poll_events(PendingReply reply) {
    auto result = mailbox_.poll();
    switch (result.action) {
        case EventMailbox::PollAction::Answer:
            reply.send(Json(std::move(result.batch)));
            break;
        case EventMailbox::PollAction::Wait:
            // A page asks again only after its last request was answered; one still open belongs to
            // a page that is gone, so it is told to stop.
            if (open_poll_) open_poll_->send(nullptr);
            open_poll_ = std::move(reply);
            break;
        case EventMailbox::PollAction::Stop:
            reply.send(nullptr);
            break;
    }
}

void WebWindow::load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
        begin_replacement();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        mailbox_.navigation_committed();
    }
}

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace quib::platform
