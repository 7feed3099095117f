#pragma once
// Hosts as the URL parser reads them: domains (made ASCII), IPv4 addresses in all the forms browsers
// accept, bracketed IPv6 addresses, and the opaque hosts of other schemes.

#include <optional>
#include <string>
#include <string_view>

namespace quib::support {

// The serialised host, or nothing when `input` is not a valid host; then `why`, when given, gets the
// parser's words for it. `not_special` selects the opaque-host rules used for schemes other than
// http, https, ws, wss, ftp and file.
std::optional<std::string> parse_host(const std::u32string& input, bool not_special, std::string* why = nullptr);

}  // namespace quib::support
