#pragma once
// URLs parsed as browsers parse them (the WHATWG URL Standard): the special schemes (http, https,
// ws, wss, ftp, file) and every other scheme, with a host and path (kemroquib://install/x) or an
// opaque path (mailto:). Domains with non-ASCII letters are made ASCII with UTS #46 through libidn2,
// which refuses a few symbols (such as U+2603) that the standard would allow: such hosts fail to
// parse. Every place that judges or builds a URL uses this parser, never text prefixes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quib::support {

struct Url {
    std::string scheme;                   // lower case, without the ":"
    std::string username;                 // percent-encoded as serialised
    std::string password;
    std::optional<std::string> host;      // serialised host: a lower-case domain, dotted IPv4, or "[v6]"
    std::optional<std::uint16_t> port;    // none when absent or the scheme's default
    std::string path;                     // serialised path ("/" at least for special schemes)
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    bool is_special() const;              // http, https, ws, wss, ftp, file
    // The full serialisation (the "href").
    std::string href() const;
    // "scheme://host[:port]" for http(s)/ws(s)/ftp; "null" otherwise.
    std::string origin() const;
    bool operator==(const Url&) const = default;
};

// Parses `input` (leading and trailing C0 controls and spaces removed; tabs and newlines
// removed), against `base` when given. Nothing when it is not a valid URL.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// What the parser saw that the URL itself does not keep.
struct UrlNotes {
    // The input wrote a port of its own (digits after the host), even the scheme's default port,
    // which the URL drops.
    bool port_written = false;
    // When parsing failed: the parser's words for why, as browsers' parsers word it ("relative URL
    // without a base", "invalid port number", "empty host", "invalid IPv4 address", ...).
    std::string failure;
};
std::optional<Url> parse_url(std::string_view input, const Url* base, UrlNotes& notes);

}  // namespace quib::support
