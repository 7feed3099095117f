#include "apps/app_window_rules.hpp"

#include "apps/link_allow_list.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "support/quoted_text.hpp"

namespace quib::apps {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kDownload = "download";
// Past this many numbered names the plain name is given back and the web view's own rule applies.
constexpr int kMaxNumberedNames = 9999;

bool is_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    // Leading zeros are allowed; only the value counts.
    std::uint32_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

// `text` as a pattern of WebKit's content rules that matches exactly that text.
std::string literal_pattern(std::string_view text) {
    std::string pattern;
    for (char c : text) {
        if (std::string_view("\\^$.*+?()[]{}|").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string not_local(std::string_view app_id, std::string_view url) {
    return support::quote_safely(app_id) + " is answering at " + support::quote_safely(url) +
           ", which is not an address on this computer, so the launcher will not open a window on it.";
}

}  // namespace

std::string app_window_label(std::string_view app_id) { return "app:" + std::string(app_id); }

std::optional<std::string> local_app_authority(std::string_view url) {
    if (!url.starts_with(kHttp)) return std::nullopt;
    std::string_view rest = url.substr(kHttp.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("#/?"));
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = authority.substr(0, colon);
    if (host != "localhost" && host != "127.0.0.1") return std::nullopt;
    if (!is_port(authority.substr(colon + 1))) return std::nullopt;
    return std::string(authority);
}

std::expected<AppAddress, std::string> app_address(std::string_view app_id, std::string_view url) {
    if (!local_app_authority(url)) return std::unexpected(not_local(app_id, url));
    auto parsed = support::parse_url(url);
    if (!parsed) {
        return std::unexpected(support::quote_safely(app_id) + " gave a link the launcher cannot read: " +
                               support::quote_safely(url) + ".");
    }
    // The base is compared with addresses as the parser writes them, so it is taken the same way.
    std::string base = parsed->origin();
    return AppAddress{std::move(*parsed), std::move(base)};
}

Navigation judge_navigation(std::string_view address, std::string_view base) {
    auto parsed = support::parse_url(address);
    if (!parsed) return {Route::Drop, std::string(address)};
    std::string href = parsed->href();
    if (href.starts_with(base)) {
        if (href.size() == base.size()) return {Route::Stay, std::move(href)};
        const char next = href[base.size()];
        if (next == '#' || next == '/' || next == '?') return {Route::Stay, std::move(href)};
    }
    // Only web addresses leave for the browser: other schemes could start any program the desktop
    // has registered for them.
    if (may_leave_app_window(*parsed)) return {Route::Browser, std::move(href)};
    return {Route::Drop, std::move(href)};
}

NavigationVerdict decide_navigation(std::string_view base, const NavigationAsk& ask) {
    auto navigation = judge_navigation(ask.address, base);
    if (navigation.route == Route::Stay) return {Verdict::Load, std::move(navigation.address)};
    switch (ask.frame) {
        case NavigationFrame::Inner:
            return {Verdict::Load, std::move(navigation.address)};
        case NavigationFrame::Unknown: {
            // about:srcdoc is how a frame written in place gets its document, so it cannot be
            // refused without knowing the frame; any other about: address only ever gives an
            // empty document, which a frame has from its start.
            auto parsed = support::parse_url(ask.address);
            const bool about = parsed && parsed->scheme == "about";
            if (about && parsed->path != "srcdoc") return {Verdict::Refuse, std::move(navigation.address)};
            return {Verdict::Load, std::move(navigation.address)};
        }
        case NavigationFrame::Top:
            break;
    }
    // A page that goes on asking for addresses by itself must not open one browser tab after
    // another: only what the user asked for leaves, and a history step or reload is not a request
    // for a new page.
    const bool asked_anew = ask.cause != NavigationCause::BackForward && ask.cause != NavigationCause::Reload &&
                            ask.cause != NavigationCause::FormResubmitted;
    if (navigation.route == Route::Browser && ask.user_gesture && asked_anew) {
        return {Verdict::Browser, std::move(navigation.address)};
    }
    return {Verdict::Refuse, std::move(navigation.address)};
}

std::string top_frame_rules(std::string_view base) {
    auto top_frame_documents = [](std::string pattern) {
        return nlohmann::ordered_json{{"url-filter", std::move(pattern)},
                                      {"url-filter-is-case-sensitive", true},
                                      {"resource-type", {"document"}},
                                      {"load-context", {"top-frame"}}};
    };
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    rules.push_back({{"trigger", top_frame_documents(".*")}, {"action", {{"type", "block"}}}});
    rules.push_back({{"trigger", top_frame_documents("^" + literal_pattern(base) + "[/?#]")},
                     {"action", {{"type", "ignore-previous-rules"}}}});
    return rules.dump();
}

std::string top_frame_rules_name(std::string_view base) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string name = "app-window-";
    for (char c : base) {
        if (is_ascii_alnum(c)) {
            name += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        name += '_';
        name += kHex[byte >> 4];
        name += kHex[byte & 0xf];
    }
    return name;
}

bool frame_in_bounds(const core::Frame& frame) {
    return frame.width >= 320 && frame.width <= 20000 && frame.height >= 240 && frame.height <= 20000 &&
           frame.x > -10000 && frame.x < 20000 && frame.y > -2000 && frame.y < 20000;
}

std::optional<core::Frame> find_saved_frame(const core::FrameTable& frames, std::string_view app_id) {
    auto it = frames.find(std::string(app_id));
    if (it == frames.end() || !frame_in_bounds(it->second)) return std::nullopt;
    return it->second;
}

std::string download_file_name(std::string_view url) {
    auto parsed = support::parse_url(url);
    // An opaque path (blob:, data:, mailto:) has no segments.
    if (!parsed || !parsed->path.starts_with('/')) return std::string(kDownload);
    std::string_view path = parsed->path;
    std::string_view last = path.substr(path.rfind('/') + 1);
    if (last.empty() || last == "." || last == ".." || last.find('\\') != std::string_view::npos) {
        return std::string(kDownload);
    }
    return std::string(last);
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& taken) {
    auto plain = folder / name;
    if (!taken(plain)) return plain;
    // The number goes before the extension so the file still opens with the same program; a name
    // that only begins with a dot has no extension.
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        auto candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
    return plain;
}

}  // namespace quib::apps
