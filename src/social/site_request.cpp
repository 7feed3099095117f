/*
 * Sends one request to the site and turns what comes back into an answer a page can show.
 * social_request runs exchange_with_site, which has prepare_site_call check the address and attach
 * the token, sends the request, and maps the status to a view or a sentence. The result, error or
 * answer, then goes through without_token on its way out. The base address is handed in by the
 * caller; site_base works one out. Nothing is kept in memory between calls, but a 401 can delete
 * the saved token file.
 */
#include "social/site_request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "config/app_context.hpp"
#include "social/quib_token.hpp"
#include "support/secret_mask.hpp"
#include "support/quoted_text.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"
#include "support/text_encoding.hpp"

namespace quib::social {
namespace {

struct Reason {
    long status;
    std::string_view phrase;
};

// The phrases of the IANA registry of HTTP status codes.
constexpr auto kReasons = std::to_array<Reason>({
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
    {412, "Precondition Failed"}, {413, "Content Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {421, "Misdirected Request"}, {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

constexpr std::string_view kSignedOut = "Sign in with a quib token in Settings to give seeds and comment.";
constexpr std::string_view kUnverified = "Comments need a verified Kemro on your quib account.";
constexpr std::string_view kTokenStandIn = "[quib token]";

// With no token the mask is left without entries, which is what the SocialAnswer form of
// without_token tests before it does any work.
support::SecretMask token_mask(const std::optional<std::string>& token) {
    support::SecretMask mask{std::string(kTokenStandIn)};
    if (token) mask.add(*token);
    return mask;
}

// `text` with the token, however it is written there, put as "[quib token]".
std::string without_token(std::string_view text, const std::optional<std::string>& token) {
    return token_mask(token).hide(text);
}

// Bytes from 0x80 up fail along with the control characters, so one non-ASCII byte is enough for
// kept_retry_after to drop a value.
bool is_visible_or_tab(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x7E);
}

// A count of seconds: an optional "+" and one or more digits, nothing else, within 64 bits.
std::optional<std::uint64_t> retry_seconds(std::string_view text) {
    // from_chars does not accept a leading plus, so it is taken off here. Only one goes: "++5"
    // then fails the digit test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The text is all digits by now, so what can still fail is the range: 18446744073709551616,
    // one past the largest 64-bit value, gives nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return seconds;
}

// A refusal by the site is still an answer, with a state, a message and no social part. The error
// side of SocialResult is for exchanges that gave no usable answer.
SocialAnswer refusal(std::string state, std::string message) { return {std::move(state), std::move(message), std::nullopt}; }

// The string member "error" of a body that is one JSON object, as the site wrote it.
std::optional<std::string> site_error_text(std::string_view body) {
    const auto parsed = support::parse_strict_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // A key given twice: the last one, as an ordinary reader keeps it.
    const support::JsonValue* error = support::last_member(*parsed, "error");
    // An "error" of another type, null included, counts as missing, and the exchange then falls
    // back to the status phrase.
    if (!error || !error->is_string()) return std::nullopt;
    return error->text;
}

// The exchange itself, its answer still holding whatever the site said back.
SocialResult exchange_with_site(const SocialExchange& exchange, std::string_view base, const SiteLimits& limits) {
    // The two parts are joined as they stand. site_base_from cuts the slashes off the end of the
    // base, so the path has to bring its own leading slash.
    auto call = prepare_site_call(std::string(base) + exchange.path, exchange.method, exchange.token, limits);
    if (!call) return std::unexpected(call.error());
    if (exchange.body) {
        call->request.headers.push_back({"Content-Type", "application/json"});
        call->request.body = exchange.body;
    }

    const auto outcome = support::http_send(call->request);
    if (!outcome) {
        // The first two kinds mean that no answer came. The two body kinds mean the site did
        // answer, so they leave the switch for a sentence that says so.
        switch (outcome.error().kind) {
            case support::HttpFailureKind::NoClient:
                return std::unexpected("The launcher could not open a connection: " + outcome.error().description + ".");
            case support::HttpFailureKind::NoResponse:
                return std::unexpected(unreachable_sentence());
            case support::HttpFailureKind::BodyFailed:
            case support::HttpFailureKind::BodyTooLarge:
                break;
        }
        return std::unexpected(std::string("The quib answered, but its answer could not be read."));
    }
    const auto& response = *outcome;
    const auto retry_after = kept_retry_after(response);
    // Decoded by the declared content type before any parsing, so the view and the site's error
    // text are both read from the same decoded text.
    const std::string text = support::decode_body_text(response.body, response.header("Content-Type"));

    const long status = response.status;
    if (support::is_success_status(status)) {
        auto view = parse_quib_view(text);
        // A success status alone is not enough for "ok": a body that does not parse as a view ends
        // as an error.
        if (!view) return std::unexpected(std::string("The quib answered in a shape this launcher cannot read."));
        return SocialAnswer{"ok", std::nullopt, social_of(*view)};
    }
    if (status == 401) {
        // Only a refusal of the very token that was sent, by the site it was sent to, forgets it.
        if (exchange.token && answered_by(response, call->address))
            forget_refused_token(exchange.settings_folder, *exchange.token);
        return refusal("signedOut", std::string(kSignedOut));
    }
    // 401, 403 and 429 are settled before the body is searched for an error text, so a 403 that
    // carries its own "error" still shows the fixed sentence.
    if (status == 403) return refusal("unverified", std::string(kUnverified));
    if (status == 429) return refusal("rateLimited", wait_sentence(retry_after));
    if (auto message = site_error_text(text)) return refusal("error", std::move(*message));
    // A 404 without an error text reads "The quib answered 404 Not Found."
    return refusal("error", "The quib answered " + std::to_string(status) + " " + std::string(reason_phrase(status)) + ".");
}

}  // namespace

std::string site_base_from(const char* variable, std::string_view built_in) {
    std::string base(built_in);
    if (variable) {
        const std::string_view value(variable);
        if (support::is_valid_utf8(value) && !support::trim_unicode_space(value).empty()) base = value;
    }
    while (base.ends_with('/')) base.pop_back();
    return base;
}

// The environment is read at each call, not remembered from the first.
std::string site_base() { return site_base_from(std::getenv("QUIB_LAUNCHER_SITE"), config::site_origin()); }

std::expected<std::string, std::string> bearer_header(std::string_view token) {
    std::string value = "Bearer " + std::string(token);
    const bool readable = std::none_of(value.begin(), value.end(), [](char c) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
        // and refuse them as control characters. Line breaks must be refused, since one would end
        // the header line early.
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != 0x09) || b == 0x7F;
    });
    if (!readable) return std::unexpected(std::string("That quib token is not readable."));
    return value;
}

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

bool may_carry_token(const support::Url& url) {
    if (url.scheme == "https") return true;
    // The host is optional, so it is tested before it is read. Any scheme other than http and
    // https falls through to false.
    return url.scheme == "http" && url.host && is_loopback_host(*url.host);
}

// For a caller that holds only a body: the site's error text with the token masked, or nothing
// when the body has no string "error".
std::optional<std::string> refusal_message(std::string_view body, const std::optional<std::string>& token) {
    auto message = site_error_text(body);
    if (!message) return std::nullopt;
    return without_token(std::move(*message), token);
}

SocialAnswer without_token(SocialAnswer answer, const std::optional<std::string>& token) {
    const auto mask = token_mask(token);
    // With no token sent there is nothing to look for, and the answer goes back unchanged.
    if (mask.empty()) return answer;
    const auto hide = [&mask](std::string& text) { text = mask.hide(text); };
    if (answer.message) hide(*answer.message);
    if (answer.social) {
        // The words people read: what a comment says and who wrote it. Its id, time and picture
        // address are data, passed on as the site gave them.
        for (auto& comment : answer.social->comments) {
            hide(comment.text);
            if (comment.author.handle) hide(*comment.author.handle);
            hide(comment.author.name);
        }
    }
    return answer;
}

std::string wait_sentence(const std::optional<std::string>& retry_after) {
    if (!retry_after) return "Try again in one hour.";
    const auto seconds = retry_seconds(*retry_after);
    // A value that is not a count of seconds, such as an HTTP date, is quoted to the reader
    // instead of being worked out.
    if (!seconds) return "Try again after " + support::quote_safely(*retry_after) + ".";
    // Minutes are rounded up so that nobody is told to come back too early: 150 is 2 minutes and
    // 30 seconds, so it gives 3, while 120 gives 2 and 119 stays in seconds. Adding after the
    // division keeps the largest counts from overflowing.
    if (*seconds >= 120) return "Try again in " + std::to_string(*seconds / 60 + (*seconds % 60 != 0 ? 1 : 0)) + " minutes.";
    return "Try again in " + std::to_string(*seconds) + " seconds.";
}

std::optional<std::string> kept_retry_after(const support::HttpResponse& response) {
    const auto value = response.header("Retry-After");
    // An empty value says nothing, as if there were none.
    if (!value || value->empty() || !std::all_of(value->begin(), value->end(), is_visible_or_tab)) return std::nullopt;
    return std::string(*value);
}

std::string_view reason_phrase(long status) {
    for (const auto& reason : kReasons) {
        if (reason.status == status) return reason.phrase;
    }
    // A status outside the table, such as 418, still gets a sentence: "The quib answered 418
    // <unknown status code>."
    return "<unknown status code>";
}

std::string unreachable_sentence() { return "The quib could not be reached. Check this computer's network."; }

std::expected<SiteCall, std::string> prepare_site_call(std::string_view url, std::string_view method,
                                                       const std::optional<std::string>& token,
                                                       const SiteLimits& limits) {
    auto address = support::parse_url(url);
    // A malformed address, a scheme other than http or https, and an address that may not carry
    // the token all give the same sentence as a network failure.
    if (!address || (address->scheme != "http" && address->scheme != "https")) return std::unexpected(unreachable_sentence());
    // Plain http is for this computer alone; the token never crosses a network in the clear.
    if (token && !may_carry_token(*address)) return std::unexpected(unreachable_sentence());
    SiteCall call{{}, std::move(*address)};
    // Taken from call.address because the local address has just been moved from. The request uses
    // the parsed form, so the address that was checked is the one asked.
    call.request.url = call.address.href();
    call.request.method = std::string(method);
    call.request.time_limit = limits.time_limit;
    call.request.body_limit = limits.body_limit;
    call.request.ca_file = limits.ca_file;
    if (token) {
        auto authorization = bearer_header(*token);
        // The whole call is given up when the token cannot go in a header; it is not sent without
        // one.
        if (!authorization) return std::unexpected(authorization.error());
        call.request.headers.push_back({"Authorization", std::move(*authorization)});
    }
    return call;
}

// Compares scheme, host and port with those of the address the answer finally came from. After a
// redirect to another origin, or when that address cannot be parsed, the answer is false and a 401
// leaves the saved token alone.
bool answered_by(const support::HttpResponse& response, const support::Url& asked) {
    const auto final_address = support::parse_url(response.final_url);
    return final_address && final_address->origin() == asked.origin();
}

SocialResult social_request(const SocialExchange& exchange, std::string_view base, const SiteLimits& limits) {
    // Whatever the site says back passes here, success or refusal: a careless site may repeat the
    // token in any text, and the pages must never see it.
    auto result = exchange_with_site(exchange, base, limits);
    // An error is plain text and takes the string form of without_token; an answer takes the form
    // that goes through its message and comments.
    if (!result) return std::unexpected(without_token(std::move(result.error()), exchange.token));
    return without_token(std::move(*result), exchange.token);
}

}  // namespace quib::social
