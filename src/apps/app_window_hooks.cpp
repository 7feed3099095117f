#include "apps/app_window_hooks.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/opener.hpp"

namespace quib::apps {
namespace {

// WebKit's error for a load that content rules blocked. It is a policy error the public
// enumeration has no name for.
constexpr int kBlockedByContentRules = 104;
// How many navigations away from the app are remembered for the loads the rules block. Frames
// inside the page ask too, and theirs are never blocked, so the oldest are let go.
constexpr std::size_t kAskedKept = 16;

bool path_taken(const std::filesystem::path& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    // A name that cannot be looked at is not risked.
    if (error) return error != std::errc::no_such_file_or_directory;
    return std::filesystem::exists(status);
}

// Called by WebKit when it needs the file of a download; `folder` is the Download folder.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer folder) {
    try {
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        auto target = free_download_path(*static_cast<const std::filesystem::path*>(folder),
                                         download_file_name(uri ? uri : ""), path_taken);
        platform::GCharPtr destination(g_filename_to_uri(target.c_str(), nullptr, nullptr));
        if (!destination) return FALSE;
        webkit_download_set_destination(download, destination.get());
        return TRUE;
    } catch (...) {
        return FALSE;   // WebKit's own choice of destination
    }
}

WebKitNavigationAction* action_of(WebKitPolicyDecision* decision) {
    return webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

std::string requested_address(WebKitPolicyDecision* decision) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action_of(decision)));
    return uri ? uri : "";
}

NavigationCause cause_of(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationCause::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationCause::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationCause::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationCause::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationCause::FormResubmitted;
        case WEBKIT_NAVIGATION_TYPE_OTHER: break;
    }
    return NavigationCause::Other;
}

// The navigation `decision` asks about, for the frame given; `address` is its requested address.
NavigationAsk ask_of(WebKitPolicyDecision* decision, const std::string& address, NavigationFrame frame) {
    WebKitNavigationAction* action = action_of(decision);
    return {address, frame, webkit_navigation_action_is_user_gesture(action) != FALSE, cause_of(action)};
}

// Signal trampolines: none lets an exception out into WebKit.

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    try {
        return static_cast<AppWindowHooks*>(self)->decide_policy(decision, type);
    } catch (...) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    try {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        static_cast<AppWindowHooks*>(self)->open_new_window(uri ? uri : "",
                                                            webkit_navigation_action_is_user_gesture(action) != FALSE);
    } catch (...) {
    }
    return nullptr;   // no window is ever made for a page of an app window
}

// The user's own input in the window, as the web engine delivers it to the page: a button, a key or a
// touch pressed, in any frame. A script of the window's own, in a script world of its own that the
// app's pages cannot see or reach, says so; it carries nothing, and events a page makes itself (not
// trusted) are not told.
constexpr const char* kInputWorld = "quib-app-window-input";
constexpr const char* kInputHandler = "userInput";
constexpr const char* kInputScript = R"((() => {
  const handler = window.webkit.messageHandlers.userInput;
  const tell = (event) => { if (event.isTrusted) handler.postMessage(null); };
  for (const type of ["pointerdown", "keydown", "touchstart"]) {
    window.addEventListener(type, tell, { capture: true, passive: true });
  }
})();)";

void on_user_input(WebKitUserContentManager*, gpointer, gpointer self) {
    static_cast<AppWindowHooks*>(self)->user_input();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    try {
        return static_cast<AppWindowHooks*>(self)->load_failed(uri, error);
    } catch (...) {
        return FALSE;
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<AppWindowHooks*>(self)->load_started();
    // The one address a top frame can reach unjudged is about:srcdoc (frames written in place load
    // there, and the engine does not say which frame asks): once the top frame shows it, the window
    // goes back to its app.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<AppWindowHooks*>(self)->bring_back();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    try {
        static_cast<AppWindowHooks*>(self)->download_started(download);
    } catch (...) {
    }
}

// Which window and which base a compilation of rules was for.
struct RulesTicket {
    std::weak_ptr<AppWindowHooks> hooks;
    std::uint64_t generation;
};

}  // namespace

std::shared_ptr<AppWindowHooks> AppWindowHooks::attach(std::string base, std::optional<std::filesystem::path> downloads,
                                                       WebKitWebView* view, WebKitUserContentFilterStore* rules) {
    std::shared_ptr<AppWindowHooks> hooks(new AppWindowHooks(std::move(base), std::move(downloads), view, rules));
    hooks->guard_top_frame();
    return hooks;
}

AppWindowHooks::AppWindowHooks(std::string base, std::optional<std::filesystem::path> downloads, WebKitWebView* view,
                               WebKitUserContentFilterStore* rules)
    : base_(std::move(base)),
      downloads_(std::move(downloads)),
      view_(platform::retain(view)),
      context_(platform::retain(webkit_web_view_get_context(view))),
      rules_(platform::retain(rules)) {
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    // A link with a target asks for a new window through the policy; a script's window.open asks
    // the view for it directly.
    g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
    // What the user does in the window, to tell one gesture from the next.
    g_signal_connect(content(), (std::string("script-message-received::") + kInputHandler).c_str(),
                     G_CALLBACK(on_user_input), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content(), kInputHandler, kInputWorld);
    WebKitUserScript* input = webkit_user_script_new_for_world(kInputScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kInputWorld,
                                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content(), input);
    webkit_user_script_unref(input);
    // Downloads are announced by the context all windows share; each app window takes its own.
    download_handler_ = g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
}

AppWindowHooks::~AppWindowHooks() {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(content(), this);
    if (download_handler_) g_signal_handler_disconnect(context_.get(), download_handler_);
    // The window is going: what waited for its rules goes nowhere.
    for (auto& decision : waiting_) webkit_policy_decision_ignore(decision.get());
}

void AppWindowHooks::set_base(std::string base) {
    base_ = std::move(base);
    guard_top_frame();
}

void AppWindowHooks::guard_top_frame() {
    ++generation_;
    guard_ = Guard::Waiting;
    webkit_user_content_manager_remove_all_filters(content());
    if (!rules_) {
        rules_ready(nullptr);
        return;
    }
    const std::string rules = top_frame_rules(base_);
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> source(g_bytes_new(rules.data(), rules.size()), &g_bytes_unref);
    auto ticket = std::make_unique<RulesTicket>(RulesTicket{weak_from_this(), generation_});
    webkit_user_content_filter_store_save(rules_.get(), top_frame_rules_name(base_).c_str(), source.get(), nullptr,
                                          on_rules_compiled, ticket.release());
}

void AppWindowHooks::on_rules_compiled(GObject* store, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RulesTicket> ticket(static_cast<RulesTicket*>(data));
    GError* error = nullptr;
    FilterPtr filter(webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error));
    g_clear_error(&error);
    auto hooks = ticket->hooks.lock();
    if (!hooks || hooks->generation_ != ticket->generation) return;
    try {
        hooks->rules_ready(std::move(filter));
    } catch (...) {
    }
}

void AppWindowHooks::rules_ready(FilterPtr filter) {
    if (filter) {
        webkit_user_content_manager_add_filter(content(), filter.get());
        guard_ = Guard::Ruled;
    } else {
        guard_ = Guard::Judging;
    }
    // The rules are sent to the web engine before the loads that waited for them go on.
    for (auto& decision : std::exchange(waiting_, {})) {
        if (guard_ == Guard::Ruled) decide_ruled(decision.get());
        else judge_in_window(decision.get());
    }
}

void AppWindowHooks::bring_back() {
    const char* uri = webkit_web_view_get_uri(view_.get());
    const std::string shown = uri ? uri : "";
    const NavigationAsk ask{shown, NavigationFrame::Top, false, NavigationCause::Other};
    if (decide_navigation(base_, ask).verdict == Verdict::Load) return;
    webkit_web_view_load_uri(view_.get(), base_.c_str());
}

gboolean AppWindowHooks::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        const bool user_gesture = webkit_navigation_action_is_user_gesture(action_of(decision)) != FALSE;
        const std::string address = requested_address(decision);
        webkit_policy_decision_ignore(decision);
        open_new_window(address, user_gesture);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(decision);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    switch (guard_) {
        case Guard::Waiting:
            waiting_.push_back(platform::retain(decision));
            return TRUE;
        case Guard::Ruled:
            decide_ruled(decision);
            return TRUE;
        case Guard::Judging:
            judge_in_window(decision);
            return TRUE;
    }
    return FALSE;
}

// The frame is not known here: what the engine loads, the rules and the response check hold to the
// app in the top frame.
void AppWindowHooks::decide_ruled(WebKitPolicyDecision* decision) {
    const std::string address = requested_address(decision);
    if (decide_navigation(base_, ask_of(decision, address, NavigationFrame::Unknown)).verdict == Verdict::Refuse) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    remember(decision);
    webkit_policy_decision_use(decision);
}

// Here a frame's navigation cannot be told from the window's own: each is judged as the top
// frame's, so frames from elsewhere stay empty rather than open the browser.
void AppWindowHooks::judge_in_window(WebKitPolicyDecision* decision) {
    const std::string address = requested_address(decision);
    const NavigationAsk ask = ask_of(decision, address, NavigationFrame::Top);
    auto verdict = decide_navigation(base_, ask);
    if (verdict.verdict == Verdict::Load) {
        webkit_policy_decision_use(decision);
        return;
    }
    webkit_policy_decision_ignore(decision);
    follow(verdict, ask.user_gesture);
}

// The one place WebKit names the top frame: the response to its document. One from outside the app
// (a data: or blob: document, which never meets the rules) is not shown.
gboolean AppWindowHooks::decide_response(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    const std::string address = uri ? uri : "";
    const NavigationAsk ask{address, NavigationFrame::Top, false, NavigationCause::Other};
    if (decide_navigation(base_, ask).verdict == Verdict::Load) return FALSE;   // WebKit's own handling
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void AppWindowHooks::open_new_window(std::string_view address, bool user_gesture) {
    auto navigation = judge_navigation(address, base_);
    if (navigation.route == Route::Stay) {
        webkit_web_view_load_uri(view_.get(), navigation.address.c_str());
        return;
    }
    // Another site: to the browser under the same rule as a link the user follows; any other scheme
    // is dropped.
    const Verdict verdict = navigation.route == Route::Browser ? Verdict::Browser : Verdict::Refuse;
    follow({verdict, std::move(navigation.address)}, user_gesture);
}

// Web addresses go to the user's browser whether it started or not (an app that opens many at once
// does not hold the GTK thread while each starts), one for each gesture of the user's.
void AppWindowHooks::follow(const NavigationVerdict& verdict, bool user_gesture) {
    if (verdict.verdict != Verdict::Browser || !trips_.take(user_gesture)) return;
    platform::open_url_async(verdict.address, nullptr);
}

void AppWindowHooks::remember(WebKitPolicyDecision* decision) {
    std::string address = requested_address(decision);
    if (judge_navigation(address, base_).route == Route::Stay) return;
    WebKitNavigationAction* action = action_of(decision);
    Asked asked{std::move(address), webkit_navigation_action_is_user_gesture(action) != FALSE, cause_of(action)};
    if (webkit_navigation_action_is_redirect(action)) redirect_away_ = asked;
    asked_.push_back(std::move(asked));
    if (asked_.size() > kAskedKept) asked_.pop_front();
}

// Only the top frame's loads fail here. One the rules blocked left the app: it goes where the
// app's rule sends it, and the window stays on its page without an error page.
gboolean AppWindowHooks::load_failed(const char* uri, const GError* error) {
    if (guard_ != Guard::Ruled || !g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentRules)) return FALSE;
    const std::string address = uri ? uri : "";
    std::optional<Asked> asked;
    if (judge_navigation(address, base_).route == Route::Stay) {
        // A redirect away from one of the app's pages fails under that page's address.
        asked = std::exchange(redirect_away_, std::nullopt);
    } else {
        auto newest = std::find_if(asked_.rbegin(), asked_.rend(), [&](const Asked& a) { return a.address == address; });
        if (newest != asked_.rend()) {
            asked = std::move(*newest);
            asked_.erase(std::next(newest).base());
        }
    }
    if (asked) {
        follow(decide_navigation(base_, {asked->address, NavigationFrame::Top, asked->user_gesture, asked->cause}),
               asked->user_gesture);
    }
    return TRUE;
}

void AppWindowHooks::download_started(WebKitDownload* download) {
    if (webkit_download_get_web_view(download) != view_.get()) return;
    if (!downloads_) return;   // the desktop names no Download folder: WebKit's own choice
    auto* folder = new std::filesystem::path(*downloads_);
    g_signal_connect_data(
        download, "decide-destination", G_CALLBACK(on_decide_destination), folder,
        [](gpointer data, GClosure*) { delete static_cast<std::filesystem::path*>(data); }, GConnectFlags{});
}

}  // namespace quib::apps
