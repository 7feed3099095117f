/*
 * Picks the update feed's address from the environment variable or the build's own setting, and
 * lets it through only when its scheme is https.
 */
#include "update/feed_address.hpp"

#include <cstdlib>

#include "config/app_context.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::update {

std::expected<support::Url, std::string> choose_feed(std::string_view built_in,
                                                     const std::optional<std::string>& variable) {
    std::optional<support::Url> feed;
    // A value that is not UTF-8 counts as unset, while one that does not parse is an error and
    // never falls back to the built-in feed.
    if (variable && support::is_valid_utf8(*variable)) {
        const auto wanted = support::trim_unicode_space(*variable);
        if (!wanted.empty()) {
            support::UrlNotes notes;
            feed = support::parse_url(wanted, nullptr, notes);
            if (!feed) return std::unexpected(std::string(kFeedVariable) + " is not a URL: " + notes.failure + ".");
        }
    }
    if (!feed) feed = support::parse_url(built_in);
    if (!feed || feed->scheme != "https") return std::unexpected(std::string(kInsecureFeed));
    return *feed;
}

std::expected<support::Url, std::string> choose_feed() {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(kFeedVariable).c_str());
    return choose_feed(config::update_feed(), value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace quib::update
