#pragma once
// What one app window needs beyond the window layer: where its pages may go, where new windows
// asked for by its pages go, and where its downloads land. GTK thread only.
//
// The app's rule is for the window's top frame alone: frames inside the app's page load as the web
// engine allows them. WebKit does not tell a policy handler which frame a navigation is for, so the
// top frame is held inside the app by content rules that block its documents everywhere else; the
// blocked address then goes to the user's browser when the navigation that asked for it carried the
// user's own action. Addresses that never reach the network (about:, data:, blob:) are not seen by
// those rules: an about: address is refused for every frame, and a top-frame document from outside
// the app is refused when its response arrives, which WebKit does mark as the top frame's. Until the
// rules are in place the window's navigations wait for them. Should they not compile, every
// navigation of the window is judged as the top frame's: the window still never leaves the app,
// frames from elsewhere stay empty, and only addresses the user asked for go to the browser.
//
// Whatever way an address leaves for the browser, it leaves only as the user asked for it, and one
// for each press of a button or a key in the window (BrowserTrips): a page cannot turn one click into
// many browser tabs by a loop, by timers or by clicking links it made.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "apps/app_window_rules.hpp"
#include "platform/gobject_ptr.hpp"

namespace quib::apps {

class AppWindowHooks : public std::enable_shared_from_this<AppWindowHooks> {
public:
    // Hooks `view` up. `rules` is the store the content rules are compiled into; without one the
    // window's navigations are judged by the app's rule alone.
    static std::shared_ptr<AppWindowHooks> attach(std::string base, std::optional<std::filesystem::path> downloads,
                                                  WebKitWebView* view, WebKitUserContentFilterStore* rules);
    ~AppWindowHooks();
    AppWindowHooks(const AppWindowHooks&) = delete;
    AppWindowHooks& operator=(const AppWindowHooks&) = delete;

    const std::string& base() const { return base_; }
    // The app answers at another address now: the window's rules follow it.
    void set_base(std::string base);
    const void* view() const { return view_.get(); }
    // The window is raised: a top frame that is not on the app's page goes back to the base.
    void bring_back();

    // Called from WebKit's signals.
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    gboolean load_failed(const char* uri, const GError* error);
    void load_started() { redirect_away_.reset(); }
    // No page of an app window opens another window: the app's own pages open in this one, any
    // other address leaves for the browser when the user asked for it (`user_gesture`).
    void open_new_window(std::string_view address, bool user_gesture);
    void download_started(WebKitDownload* download);
    // The user pressed a button or a key in the window.
    void user_input() { trips_.user_input(); }

private:
    enum class Guard {
        Waiting,    // the top frame's rules are being compiled; navigations wait for them
        Ruled,      // the rules hold the top frame; frames load as the engine allows
        Judging,    // no rules: every navigation of the window is judged by the app's rule
    };
    struct FilterUnref {
        void operator()(WebKitUserContentFilter* filter) const noexcept { webkit_user_content_filter_unref(filter); }
    };
    using FilterPtr = std::unique_ptr<WebKitUserContentFilter, FilterUnref>;

    AppWindowHooks(std::string base, std::optional<std::filesystem::path> downloads, WebKitWebView* view,
                   WebKitUserContentFilterStore* rules);
    void guard_top_frame();
    static void on_rules_compiled(GObject* store, GAsyncResult* result, gpointer ticket);
    void rules_ready(FilterPtr filter);
    void decide_ruled(WebKitPolicyDecision* decision);
    void judge_in_window(WebKitPolicyDecision* decision);
    gboolean decide_response(WebKitPolicyDecision* decision);
    void remember(WebKitPolicyDecision* decision);
    // Hands `address` to the browser when the verdict says so and the gesture has a trip left.
    void follow(const NavigationVerdict& verdict, bool user_gesture);
    WebKitUserContentManager* content() const { return webkit_web_view_get_user_content_manager(view_.get()); }

    std::string base_;
    std::optional<std::filesystem::path> downloads_;
    platform::GObjectPtr<WebKitWebView> view_;
    platform::GObjectPtr<WebKitWebContext> context_;
    platform::GObjectPtr<WebKitUserContentFilterStore> rules_;
    gulong download_handler_ = 0;
    Guard guard_ = Guard::Waiting;
    // Counts the rules asked for, so rules compiled for an earlier base are not put in place.
    std::uint64_t generation_ = 0;
    std::vector<platform::GObjectPtr<WebKitPolicyDecision>> waiting_;
    // What the latest navigations away from the app were asked with, newest last: a load the rules
    // block reports only its address, and only the top frame's loads are blocked.
    struct Asked {
        std::string address;
        bool user_gesture;
        NavigationCause cause;
    };
    std::deque<Asked> asked_;
    // The last redirect away from the app: the rules block it under the address first asked for.
    std::optional<Asked> redirect_away_;
    BrowserTrips trips_;
};

}  // namespace quib::apps
