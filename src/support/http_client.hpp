#pragma once
// The one HTTP client every request of the launcher goes through: libsoup, the HTTP library WebKit
// already loads into the launcher's process, with TLS from GIO's own backend (GnuTLS, the one WebKit's
// network process uses), so the launcher brings no HTTP or TLS library of its own.
//
// Each call is one request on a session of its own: nothing is shared or cached between calls. Every
// request carries the launcher's user agent, speaks only http and https (redirects too), ends after
// its whole-request time limit and holds at most `body_limit` bytes of body. Bodies are taken as they
// are sent (nothing is asked for compressed or unpacked). A proxy is used when the environment names
// one (http_proxy, https_proxy, all_proxy, no_proxy), as programs that use libcurl read them.
//
// Redirects are followed (at most `max_redirects`). Headers named Authorization or Cookie are sent
// only to the origin (scheme, host and port) of `url`, never along a redirect to any other origin,
// so a token never follows a site's redirect to another place. Other headers go with every hop.
//
// The call blocks until the request ends: run it on the blocking pool or in a task, never on the
// GTK thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::support {

// What every request says it comes from: "kemroapp-quib-launcher/" and this launcher's version.
std::string user_agent();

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
    // Only https, redirects included: an http address, or a redirect to one, gets no answer.
    bool https_only = false;
    // A file of CA certificates trusted in place of the system's store; empty: the system's store.
    std::filesystem::path ca_file;
    // The request ends when nothing arrives for this long; none: only the whole-request limit.
    std::optional<std::chrono::seconds> stall_limit;
    // When set, the body of a response with a success status is handed over piece by piece as it
    // arrives instead of being kept in the response (it still counts against `body_limit`), with
    // the length that the response announced in Content-Length when it announced one. Returning
    // false ends the transfer as a BodyFailed. Bodies of other statuses are dropped.
    std::function<bool(std::string_view piece, std::optional<std::uint64_t> announced)> on_body_piece;
    // Only the status and the headers are wanted: the transfer ends as soon as the head of the final
    // response (after every redirect followed) has arrived, and its body is never read, so an answer
    // whose body never ends cannot hold the request. The response then has an empty body.
    bool head_only = false;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;   // of the final response, in the order received
    std::string body;
    std::string final_url;   // where the final response came from, after any redirects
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
    std::string description;     // what went wrong, in the HTTP library's words or the launcher's
    std::optional<long> status;  // the final response's status, when its head had arrived
};

std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request);

// Whether `status` is from 200 to 299.
inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

}  // namespace quib::support
