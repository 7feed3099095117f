#pragma once
// Which update feed to ask. QUIB_LAUNCHER_UPDATE_FEED, when it holds an address, replaces the feed
// this build was made with; whichever it is, the feed is asked only over https.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/url.hpp"

namespace quib::update {

inline constexpr std::string_view kFeedVariable = "QUIB_LAUNCHER_UPDATE_FEED";

// The words with which a feed address that is not https is refused.
inline constexpr std::string_view kInsecureFeed = "The update feed must be an https address";

// The feed to ask: the variable's value (`variable`, when the variable is set) when it is valid
// UTF-8 and not blank, trimmed and parsed as a URL; else `built_in`. A value that does not parse
// fails with "QUIB_LAUNCHER_UPDATE_FEED is not a URL: {the parser's words}." (the value itself is not
// repeated), and a feed that is not https with kInsecureFeed.
std::expected<support::Url, std::string> choose_feed(std::string_view built_in,
                                                     const std::optional<std::string>& variable);

// The same with this process's variable and this build's feed.
std::expected<support::Url, std::string> choose_feed();

}  // namespace quib::update
