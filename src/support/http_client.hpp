#pragma once
// The one HTTP client every request of the launcher goes through (libcurl underneath).
//
// Each call is one request on a handle of its own: nothing is shared or cached between calls. Every
// request carries the launcher's user agent, speaks only http and https (redirects too), never uses
// signals, ends after its whole-request time limit and holds at most `body_limit` bytes of body.
//
// Redirects are followed (at most `max_redirects`). Headers named Authorization or Cookie are sent
// only to the origin (scheme, host and port) of `url`: libcurl drops them on a redirect to any other
// origin because CURLOPT_UNRESTRICTED_AUTH stays off, so a token never follows a site's redirect to
// another place. Other headers go with every hop.
//
// The call blocks until the request ends: run it on the blocking pool or in a task, never on the
// GTK thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::support {

inline constexpr std::string_view kUserAgent = "kemroapp-quib-launcher/0.1.5";

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<HttpHeader> headers;   // besides the user agent
    std::optional<std::string> body;   // sent as given (set Content-Type in `headers`)
    std::chrono::milliseconds time_limit{30'000};
    std::size_t body_limit = 2 * 1024 * 1024;
    long max_redirects = 10;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;   // of the final response, in the order received
    std::string body;
    // The first header of that name (compared without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpFailureKind {
    NoClient,       // no handle could be made or set up
    NoResponse,     // nothing answered: name lookup, connection, TLS, a refused scheme, the time limit
    BodyFailed,     // the answer's head arrived but its body did not (cut off, or the time ran out)
    BodyTooLarge,   // the body is larger than the request's limit
};

struct HttpFailure {
    HttpFailureKind kind;
    std::string description;     // libcurl's words for what went wrong
    std::optional<long> status;  // the final response's status, when its head had arrived
};

std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request);

// Whether `status` is from 200 to 299.
inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

}  // namespace quib::support
