#include "apps/link_allow_list.hpp"

#include <memory>
#include <optional>

#include "config/app_context.hpp"
#include "platform/app.hpp"
#include "platform/opener.hpp"
#include "support/quoted_text.hpp"

namespace quib::apps {
namespace {

// A user name or password in an address is only ever there to mislead the reader about where it
// goes (or to hand a secret to the browser), so no rule lets one through.
bool has_user_info(const support::Url& url) { return !url.username.empty() || !url.password.empty(); }

bool is_local_app(const support::Url& url, const support::UrlNotes& notes) {
    return url.scheme == "http" && (url.host == "localhost" || url.host == "127.0.0.1") &&
           notes.port_written && !has_user_info(url);
}

bool is_catalogue_site(const support::Url& url, std::string_view catalogue_origin) {
    const auto catalogue = support::parse_url(catalogue_origin);
    if (!catalogue) return false;
    const std::string origin = catalogue->origin();
    // An opaque origin ("null") is never the same origin as anything. The origin leaves user info
    // out, so it is refused on its own.
    return origin != "null" && url.origin() == origin && !has_user_info(url);
}

bool is_about_link(const support::Url& url, const std::array<std::string, 8>& about_links) {
    for (const auto& link : about_links) {
        const auto about = support::parse_url(link);
        if (about && *about == url) return true;
    }
    return false;
}

// The allowed address as the parser writes it, or nothing.
std::optional<std::string> allowed_href(std::string_view url, std::string_view catalogue_origin,
                                        const std::array<std::string, 8>& about_links) {
    support::UrlNotes notes;
    const auto parsed = support::parse_url(url, nullptr, notes);
    if (!parsed) return std::nullopt;
    if (is_local_app(*parsed, notes) || is_catalogue_site(*parsed, catalogue_origin) ||
        is_about_link(*parsed, about_links)) {
        return parsed->href();
    }
    return std::nullopt;
}

std::string does_not_open(std::string_view url) { return "The launcher does not open " + support::quote_safely(url) + "."; }

}  // namespace

bool link_allowed(std::string_view url, std::string_view catalogue_origin,
                  const std::array<std::string, 8>& about_links) {
    return allowed_href(url, catalogue_origin, about_links).has_value();
}

void open_external_link_then(std::string_view url, std::move_only_function<void(std::expected<void, std::string>)> done) {
    const auto href = allowed_href(url, config::site_origin(), config::about_links());
    if (!href) return done(std::unexpected(does_not_open(url)));
    platform::open_url_then(*href, [done = std::move(done)](platform::OpenedUrl opened) mutable {
        if (!opened) return done(std::unexpected("That link would not open: " + opened.error() + "."));
        done({});
    });
}

std::expected<void, std::string> open_external_link_async(std::string_view url,
                                                          std::function<void(const std::string&)> on_failure) {
    const auto href = allowed_href(url, config::site_origin(), config::about_links());
    if (!href) return std::unexpected(does_not_open(url));
    platform::open_url_async(*href, [on_failure = std::move(on_failure)](const std::string& why) {
        if (on_failure) on_failure("That link would not open: " + why + ".");
    });
    return {};
}

bool may_leave_app_window(const support::Url& url) { return url.scheme == "http" || url.scheme == "https"; }

}  // namespace quib::apps
