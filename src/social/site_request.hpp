#pragma once
// The one exchange with the quib site behind seeds and comments, and the pieces the account check
// shares with it: the site's base address and the Authorization value.
//
// A refusal by the site is an answer (signed out, unverified, rate limited, an error with the
// site's words); only an exchange that cannot be made or read is a failure, one plain sentence.
// The token goes only over https, or plain http to this computer itself; never to another origin
// a redirect leads to (the HTTP client drops it there); and a 401 forgets the saved token only when
// the request carried that very token to the site that refused it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "social/social_answer.hpp"
#include "support/http_client.hpp"
#include "support/url.hpp"

namespace quib::social {

// Every request to the site for the account or the social views.
struct SiteLimits {
    std::chrono::milliseconds time_limit{15'000};   // the whole request, body included
    std::size_t body_limit = 2 * 1024 * 1024;
    std::filesystem::path ca_file;                  // empty: the system's certificates
};

// The base address from the value of QUIB_LAUNCHER_SITE (null when it is not set): that value,
// untrimmed, when it is valid UTF-8 and not blank, else `built_in`; every trailing "/" removed.
std::string site_base_from(const char* variable, std::string_view built_in);
// The same with the environment as it is now and the build's own site.
std::string site_base();

// "Bearer {token}", or "That quib token is not readable." when it holds a control character.
std::expected<std::string, std::string> bearer_header(std::string_view token);

// localhost, 127.0.0.1 and [::1], as the URL parser writes hosts.
bool is_loopback_host(std::string_view host);
// https anywhere, or http to a loopback host.
bool may_carry_token(const support::Url& url);

// The site's own reason for a refusal: the string member "error" of a body that is one JSON object,
// with `token` put as "[quib token]" however it is written there (support::SecretMask); none for any
// other body.
std::optional<std::string> refusal_message(std::string_view body, const std::optional<std::string>& token);

// The answer with `token` put as "[quib token]", however it is written, in the words it passes on from
// the site: the message and, in each comment, its text and its author's handle and name. What a
// comment carries as data (its id, its time, the author's picture address) is never changed, and how
// the site answered was decided before. Nothing with no token.
SocialAnswer without_token(SocialAnswer answer, const std::optional<std::string>& token);

// What a 429 tells the user, from the Retry-After value kept (none: the header was absent, empty
// or held a byte that is not visible ASCII or a tab).
std::string wait_sentence(const std::optional<std::string>& retry_after);

// The Retry-After value worth keeping: none when absent, empty, or holding any byte other than
// visible ASCII, the space and the tab.
std::optional<std::string> kept_retry_after(const support::HttpResponse& response);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// "The quib could not be reached. Check this computer's network."
std::string unreachable_sentence();

// One request to the site, ready to send: the address parsed (and written back as the parser
// writes it, so the HTTP client goes exactly where the checks looked), the user agent, the limits
// and, with a token, its Authorization header. Fails with the sentence to answer when the address
// does not parse, is not http or https, would carry the token where it must not go, or the token
// cannot be a header value.
struct SiteCall {
    support::HttpRequest request;
    support::Url address;
};
std::expected<SiteCall, std::string> prepare_site_call(std::string_view url, std::string_view method,
                                                       const std::optional<std::string>& token,
                                                       const SiteLimits& limits);

// Whether the answer came from the origin the request was sent to (and not from where a redirect
// led), so that what it says about the token is about the token.
bool answered_by(const support::HttpResponse& response, const support::Url& asked);

struct SocialExchange {
    std::filesystem::path settings_folder;   // where the token file is forgotten after a 401
    std::optional<std::string> token;
    std::string method;                      // "GET" or "POST"
    std::string path;                        // begins with "/"
    std::optional<std::string> body;         // compact JSON, sent as application/json
};

using SocialResult = std::expected<SocialAnswer, std::string>;

// Sends the exchange to `site_base() + path` and turns what comes back into an answer or a failure
// sentence, with the token hidden in its words as without_token hides it. Blocking: run it on the
// blocking pool.
SocialResult social_request(const SocialExchange& exchange, std::string_view base, const SiteLimits& limits = {});

}  // namespace quib::social
