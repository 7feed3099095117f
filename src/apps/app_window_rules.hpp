#pragma once
// The rules of an app window that need no window: which address an app may be opened at, the base
// address its window stays within, where a link goes, which saved frame is still plausible, and
// what a download is called. Pure, so every rule is tested without a display.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/window_frames_record.hpp"
#include "support/url.hpp"

namespace quib::apps {

// An app's window is found again by this label: "app:{id}".
std::string app_window_label(std::string_view app_id);

// The authority ("host:port" as written) of an address an app window may show: "http://", then
// exactly "localhost" or "127.0.0.1", a ":" and a port of at most 65535 (one leading "+" allowed).
// Nothing when the address fails any of it.
std::optional<std::string> local_app_authority(std::string_view url);

// Where an app answers, as its window uses it: the parsed address and the base address, normalised
// by the URL parser ("http://localhost:8080"; a port of 80 or "08080" is written as the parser
// writes it), so the app's own pages always count as inside.
struct AppAddress {
    support::Url url;
    std::string base;
};

// The address an app window is opened at, or the sentence that refuses it:
// "{id} is answering at {url}, which is not an address on this computer, so the launcher will not
// open a window on it." or "{id} gave a link the launcher cannot read: {url}.".
std::expected<AppAddress, std::string> app_address(std::string_view app_id, std::string_view url);

// What an app window does with an address it is about to load.
enum class Route {
    Stay,      // inside the app: the window loads it
    Browser,   // leaves the app over http or https: the user's browser gets it, the window stays
    Drop,      // leaves the app by any other scheme, or cannot be read: nothing happens
};
struct Navigation {
    Route route;
    std::string address;   // the parser's form of the address (for the browser)
};
// Inside means: the parsed address begins with `base` and then ends or goes on with "#", "/" or "?".
Navigation judge_navigation(std::string_view address, std::string_view base);

// Which frame of an app window a navigation is for, as far as the window can tell.
enum class NavigationFrame {
    Top,       // the window's own page
    Inner,     // a frame inside the page
    Unknown,   // either: the web engine does not say
};
// How a navigation came about, as the web engine tells it.
enum class NavigationCause { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };
struct NavigationAsk {
    std::string_view address;
    NavigationFrame frame;
    bool user_gesture;   // the web engine says the user's own action started it
    NavigationCause cause;
};
enum class Verdict {
    Load,      // let the web engine load it
    Refuse,    // the load does not happen and nothing else does
    Browser,   // the load does not happen; the user's browser gets `address`
};
struct NavigationVerdict {
    Verdict verdict;
    std::string address;   // the parser's form of the address (for the browser)
};
// What an app window does with a navigation. The top frame shows only the app's own pages. An
// address outside the app reaches the browser only when it is http or https and the user's own
// action (a click, a key) asked for it; a history step or a reload never sends it there. Frames
// inside the page load as the web engine allows them. When the frame is unknown, an "about:"
// address other than "about:srcdoc" is refused (a frame already holds an empty document, the top
// frame must not get one); everything else is left to the engine and to the window's guards that
// know the frame.
NavigationVerdict decide_navigation(std::string_view base, const NavigationAsk& ask);

// One trip to the user's browser for each user gesture in an app window. The user's own input in the
// window (a button or a key pressed there) opens the way for one address; the first address the web
// engine hands over as asked for by the user (a navigation or a new window, `user_gesture`) takes it,
// and whatever else the page asks for with that same gesture (more windows in a loop, timers within
// the engine's gesture second, clicks on links it made itself) finds the way closed and stays home.
// Without a gesture, nothing leaves.
class BrowserTrips {
public:
    // The user pressed a button or a key in the window.
    void user_input() { open_ = true; }
    // Whether an address asked for now may go to the browser; a trip taken closes the way.
    bool take(bool user_gesture) {
        if (!user_gesture || !open_) return false;
        open_ = false;
        return true;
    }

private:
    bool open_ = false;
};

// The content rules, in WebKit's content-blocker format, that keep an app window's top frame inside
// the app: a document load of the top frame is blocked unless its address (as the web engine writes
// it) begins with `base` and goes on with "/", "?" or "#". Frames inside the app's page are not
// touched: they load as the web engine allows them.
std::string top_frame_rules(std::string_view base);
// The name those rules are kept under in WebKit's rule store: "app-window-" and the base, every
// character other than an ASCII letter or digit written as "_" and its two hex digits.
std::string top_frame_rules_name(std::string_view base);

// Whether a saved frame is plausible enough to reopen a window at: 320 <= width <= 20000,
// 240 <= height <= 20000, -10000 < x < 20000, -2000 < y < 20000 (not-a-number fails).
bool frame_in_bounds(const core::Frame& frame);
// The app's saved frame when it has one within those bounds.
std::optional<core::Frame> find_saved_frame(const core::FrameTable& frames, std::string_view app_id);

// The file name of a download: the last path segment of its address exactly as written (percent
// escapes stay), or "download" when the address has no path segments, the last is empty, or it
// could name something other than a file in the folder.
std::string download_file_name(std::string_view url);

// `folder / name`, or when that is taken the first free "stem (1).ext", "stem (2).ext", ...
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace quib::apps
