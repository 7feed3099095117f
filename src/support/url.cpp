// The URL Standard's basic parser, written as its state machine so that every judgement the launcher
// makes about an address agrees with what the browser engine will load.

#include "support/url.hpp"

#include "support/url_host.hpp"
#include "support/utf8.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace quib::support {
namespace {

using CodePoints = std::u32string;
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// Percent-encode sets, each a superset of the one before it as the standard builds them.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::Query:
            return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
        case EncodeSet::SpecialQuery:
            return in_set(b, EncodeSet::Query) || b == '\'';
        case EncodeSet::Path:
            return in_set(b, EncodeSet::Query) || b == '?' || b == '`' || b == '{' || b == '}';
        case EncodeSet::Userinfo:
            return in_set(b, EncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' ||
                   b == '@' || (b >= '[' && b <= '^') || b == '|';
    }
    return true;
}

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
    std::string bytes;
    append_utf8(bytes, c);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
        if (in_set(b, set)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += static_cast<char>(b);
        }
    }
}

std::string encode_all(const CodePoints& text, EncodeSet set) {
    std::string out;
    for (char32_t c : text) percent_encode(out, c, set);
    return out;
}

bool is_windows_drive_letter(const CodePoints& s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(const CodePoints& input, std::size_t from) {
    if (input.size() < from + 2) return false;
    if (!is_ascii_alpha(input[from]) || (input[from + 1] != ':' && input[from + 1] != '|')) return false;
    if (input.size() == from + 2) return true;
    const char32_t c = input[from + 2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// The parser works on a URL record whose path is a list of segments (or one opaque string);
// the public Url carries the serialised path.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    bool port_written = false;
    std::vector<std::string> path;
    bool opaque = false;
    std::string opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const { return special_scheme(scheme); }

    void shorten_path() {
        if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }
};

bool has_opaque_path(const Url& url) {
    return !url.is_special() && !url.host && (url.path.empty() || url.path.front() != '/');
}

Record to_record(const Url& url) {
    Record r;
    r.scheme = url.scheme;
    r.username = url.username;
    r.password = url.password;
    r.host = url.host;
    r.port = url.port;
    r.query = url.query;
    r.fragment = url.fragment;
    if (has_opaque_path(url)) {
        r.opaque = true;
        r.opaque_path = url.path;
    } else if (!url.path.empty()) {
        std::size_t start = 1;
        while (true) {
            const std::size_t slash = url.path.find('/', start);
            r.path.emplace_back(url.path.substr(start, slash == std::string::npos ? std::string::npos
                                                                                : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    return r;
}

Url to_url(Record r) {
    Url url;
    url.scheme = std::move(r.scheme);
    url.username = std::move(r.username);
    url.password = std::move(r.password);
    url.host = std::move(r.host);
    url.port = r.port;
    if (r.opaque) {
        url.path = std::move(r.opaque_path);
    } else {
        for (const auto& segment : r.path) {
            url.path += '/';
            url.path += segment;
        }
    }
    url.query = std::move(r.query);
    url.fragment = std::move(r.fragment);
    return url;
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
    File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

CodePoints clean_input(std::string_view raw) {
    CodePoints all = decode_utf8_lossy(raw);
    std::size_t begin = 0;
    std::size_t end = all.size();
    while (begin < end && all[begin] <= 0x20) ++begin;
    while (end > begin && all[end - 1] <= 0x20) --end;
    CodePoints out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (all[i] != '\t' && all[i] != '\n' && all[i] != '\r') out += all[i];
    }
    return out;
}

// `failure` gets the parser's words for what stopped it, in the vocabulary browsers' parsers share.
std::optional<Record> basic_parse(const CodePoints& input, const Url* base_url, std::string& failure) {
    auto fail = [&failure](const char* words) -> std::optional<Record> {
        failure = words;
        return std::nullopt;
    };
    std::optional<Record> base;
    if (base_url) base = to_record(*base_url);
    const bool base_opaque = base && base->opaque;

    Record url;
    State state = State::SchemeStart;
    CodePoints buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    auto remaining_starts_with = [&](std::ptrdiff_t p, char32_t c) {
        return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == c;
    };

    for (std::ptrdiff_t p = 0;; ++p) {
        const char32_t c = p < n ? input[static_cast<std::size_t>(p)] : kEof;
        switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer += ascii_lower(c);
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;

            case State::Scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += ascii_lower(c);
                } else if (c == ':') {
                    url.scheme.clear();
                    for (char32_t s : buffer) url.scheme += static_cast<char>(s);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special() && base && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with(p, '/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque = true;
                        url.opaque_path.clear();
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    p = -1;
                }
                break;

            case State::NoScheme:
                if (!base) return fail("relative URL without a base");
                if (base_opaque && c != '#') return fail("relative URL with a cannot-be-a-base base");
                if (base_opaque && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque = true;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (base->scheme != "file") {
                    state = State::Relative;
                    --p;
                } else {
                    state = State::File;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts_with(p, '/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                url.scheme = base->scheme;
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        url.shorten_path();
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                if (url.special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                if (c == '/' && remaining_starts_with(p, '/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode(password_token_seen ? url.password : url.username, b,
                                       EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail("empty host");
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += c;
                }
                break;

            case State::Host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("empty host");
                    auto host = parse_host(buffer, !url.special(), &failure);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    --p;
                    if (url.special() && buffer.empty()) return fail("empty host");
                    auto host = parse_host(buffer, !url.special(), &failure);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer += c;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t value = 0;
                        for (char32_t d : buffer) {
                            value = value * 10 + (d - '0');
                            if (value > 65535) return fail("invalid port number");
                        }
                        const auto port = static_cast<std::uint16_t>(value);
                        url.port_written = true;
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = port;
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail("invalid port number");
                }
                break;

            case State::File:
                url.scheme = "file";
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(p))) {
                            url.shorten_path();
                        } else {
                            url.path.clear();
                        }
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(p)) &&
                            !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
                            url.path.push_back(base->path[0]);
                        }
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // The buffer is kept: it is the path's first segment.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, false, &failure);
                        if (!host) return std::nullopt;
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::PathStart:
                if (url.special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;

            case State::Path: {
                const bool slash = c == '/' || (url.special() && c == '\\');
                if (c == kEof || slash || c == '?' || c == '#') {
                    // The buffer holds code points; dot segments are judged on their encoded form.
                    std::string segment = encode_all(buffer, EncodeSet::Path);
                    if (is_double_dot(segment)) {
                        url.shorten_path();
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(segment) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot(segment)) {
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(segment)) {
                            segment[1] = ':';
                        }
                        url.path.push_back(std::move(segment));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer += c;
                }
                break;
            }

            case State::OpaquePath:
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    percent_encode(url.opaque_path, c, EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#' || c == kEof) {
                    *url.query += encode_all(buffer, url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer += c;
                }
                break;

            case State::Fragment:
                if (c != kEof) percent_encode(*url.fragment, c, EncodeSet::Fragment);
                break;
        }
        if (c == kEof && p >= n) break;
    }
    return url;
}

}  // namespace

bool Url::is_special() const { return special_scheme(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!has_opaque_path(*this) && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without this the first empty segment would read back as a host.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse_url(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    return "null";
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
    UrlNotes notes;
    return parse_url(input, base, notes);
}

std::optional<Url> parse_url(std::string_view input, const Url* base, UrlNotes& notes) {
    auto record = basic_parse(clean_input(input), base, notes.failure);
    if (!record) return std::nullopt;
    notes.port_written = record->port_written;
    return to_url(std::move(*record));
}

}  // namespace quib::support
