#include "support/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include <libsoup/soup.h>

#include "support/program_version.hpp"

namespace quib::support {
namespace {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

constexpr gsize kPieceBytes = 64 * 1024;
// How libsoup itself reads http and https addresses.
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// The request runs on a main context of its own, made the calling thread's default for as long as
// the request lasts: libsoup does its work for the request there, and the call turns that context
// until each step has finished. The thread is a worker's, which has no context of its own to share.
class OwnContext {
public:
    OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~OwnContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

    GMainContext* get() const { return context_; }
    // Turns the context until `done` holds.
    template <class Done>
    void turn_until(Done done) {
        while (!done()) g_main_context_iteration(context_, TRUE);
    }

private:
    GMainContext* context_;
};

// The whole-request time limit: cancels the request's GCancellable when it runs out.
class Deadline {
public:
    Deadline(GMainContext* context, GCancellable* cancel, std::chrono::milliseconds limit)
        : source_(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(1, limit.count())))), cancel_(cancel) {
        g_source_set_callback(source_, &Deadline::expire, this, nullptr);
        g_source_attach(source_, context);
    }
    ~Deadline() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool passed() const { return passed_; }

private:
    static gboolean expire(gpointer self) {
        auto* deadline = static_cast<Deadline*>(self);
        deadline->passed_ = true;
        g_cancellable_cancel(deadline->cancel_);
        return G_SOURCE_REMOVE;
    }
    GSource* source_;
    GCancellable* cancel_;
    bool passed_ = false;
};

// One asynchronous step (sending, reading a piece, closing) and its result, turned to its end.
struct Step {
    GAsyncResult* result = nullptr;
    ~Step() {
        if (result) g_object_unref(result);
    }
    static void finished(GObject*, GAsyncResult* result, gpointer step) {
        static_cast<Step*>(step)->result = G_ASYNC_RESULT(g_object_ref(result));
    }
};

bool allowed_scheme(GUri* uri, bool https_only) {
    const char* scheme = g_uri_get_scheme(uri);
    if (g_ascii_strcasecmp(scheme, "https") == 0) return true;
    return !https_only && g_ascii_strcasecmp(scheme, "http") == 0;
}

int port_of(GUri* uri) {
    const int port = g_uri_get_port(uri);
    if (port > 0) return port;
    return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
}

bool same_origin(GUri* a, GUri* b) {
    return g_ascii_strcasecmp(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
           g_ascii_strcasecmp(g_uri_get_host(a), g_uri_get_host(b)) == 0 && port_of(a) == port_of(b);
}

bool is_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A proxy named in the environment, as programs that use libcurl read it: http_proxy for http,
// https_proxy (or HTTPS_PROXY) for https, all_proxy (or ALL_PROXY) for both, and the hosts in
// no_proxy (or NO_PROXY) reached directly. None named: every request goes straight to its host.
GProxyResolver* proxy_from_environment() {
    auto named = [](std::initializer_list<const char*> names) -> const char* {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            if (value && *value) return value;
        }
        return nullptr;
    };
    const char* for_http = named({"http_proxy", "all_proxy", "ALL_PROXY"});
    const char* for_https = named({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    if (!for_http && !for_https) return nullptr;
    const char* direct = named({"no_proxy", "NO_PROXY"});
    g_auto(GStrv) ignored = direct ? g_strsplit(direct, ",", -1) : nullptr;
    if (ignored) {
        for (char** host = ignored; *host; ++host) g_strstrip(*host);
    }
    auto* resolver = G_SIMPLE_PROXY_RESOLVER(g_simple_proxy_resolver_new(nullptr, ignored));
    if (for_http) g_simple_proxy_resolver_set_uri_proxy(resolver, "http", for_http);
    if (for_https) g_simple_proxy_resolver_set_uri_proxy(resolver, "https", for_https);
    return G_PROXY_RESOLVER(resolver);
}

// Whether the certificate an https answer came with is one the request trusts (`own`, else the
// system's) for the host asked: empty when it is (or the answer came over plain http), else why
// not. GIO resumes a TLS session it
// has had with the same host and port without looking at the certificate again, whatever trust that
// session was made under, so a request never relies on the handshake alone: a session another
// request made under another trust (a test CA, say) proves nothing here.
std::string vouched_for(SoupMessage* message, GUri* at, GTlsDatabase* own, GCancellable* cancel) {
    if (g_ascii_strcasecmp(g_uri_get_scheme(at), "https") != 0) return {};
    const std::string host = g_uri_get_host(at);
    GTlsCertificate* peer = soup_message_get_tls_peer_certificate(message);
    g_autoptr(GTlsDatabase) trusted = own ? G_TLS_DATABASE(g_object_ref(own))
                                          : g_tls_backend_get_default_database(g_tls_backend_get_default());
    if (!peer || !trusted) return "the certificate of " + host + " could not be checked";
    g_autoptr(GSocketConnectable) identity = g_network_address_new(host.c_str(), static_cast<guint16>(port_of(at)));
    g_autoptr(GError) error = nullptr;
    const GTlsCertificateFlags problems = g_tls_database_verify_chain(
        trusted, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr, G_TLS_DATABASE_VERIFY_NONE,
        cancel, &error);
    if (error) return "the certificate of " + host + " could not be checked: " + error->message;
    if (problems != 0) return "the certificate of " + host + " is not one the launcher trusts";
    return {};
}

std::string text_of(GUri* uri) {
    g_autofree char* text = g_uri_to_string(uri);
    return text ? text : "";
}

HttpFailure no_response(std::string description) {
    return {HttpFailureKind::NoResponse, std::move(description), std::nullopt};
}

}  // namespace

std::string user_agent() { return "kemroapp-quib-launcher/" + std::string(program_version()); }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (same_text_ignoring_case(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

namespace {

// One request: its session, its trust and its limits, and the context its steps run on (made first,
// so it goes last).
class Exchange {
public:
    explicit Exchange(const HttpRequest& request)
        : request_(request),
          cancel_(g_cancellable_new()),
          session_(soup_session_new_with_options(
              "user-agent", user_agent().c_str(),
              // Reading or writing that stalls this long ends the request.
              "timeout", static_cast<guint>(request.stall_limit ? request.stall_limit->count() : 0), nullptr)),
          deadline_(context_.get(), cancel_, request.time_limit) {
        // Bodies arrive as they were sent: nothing asks for them compressed, and nothing is unpacked.
        soup_session_remove_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);
        g_autoptr(GProxyResolver) proxy = proxy_from_environment();
        soup_session_set_proxy_resolver(session_, proxy);
    }
    ~Exchange() {
        g_clear_object(&body_);
        g_clear_object(&message_);
        g_clear_object(&trusted_);
        // The session's connections close on the request's own context: it is turned until they have,
        // or their sockets and the context itself would outlive the request.
        soup_session_abort(session_);
        g_object_unref(session_);
        g_object_unref(cancel_);
        while (g_main_context_pending(context_.get())) g_main_context_iteration(context_.get(), FALSE);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // The certificates trusted: the request's own file, else the system's (which GIO loads the first
    // time an https address is asked, and keeps).
    std::expected<void, HttpFailure> trust() {
        if (request_.ca_file.empty()) return {};
        g_autoptr(GError) error = nullptr;
        trusted_ = g_tls_file_database_new(request_.ca_file.c_str(), &error);
        if (!trusted_) return std::unexpected(HttpFailure{HttpFailureKind::NoClient, error->message, std::nullopt});
        soup_session_set_tls_database(session_, trusted_);
        return {};
    }

    // Sends the request and follows its redirects to the final answer's head.
    std::expected<void, HttpFailure> send(GUri* first) {
        std::string method = request_.method;
        bool with_body = request_.body.has_value();
        g_autoptr(GUri) at = g_uri_ref(first);
        for (long hops = 0;; ++hops) {
            if (auto sent = send_one(method, with_body, at, same_origin(at, first)); !sent) return sent;
            const guint status = soup_message_get_status(message_);
            const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message_), "Location");
            if (!is_redirect(status) || !location || request_.max_redirects <= 0) return {};
            if (hops >= request_.max_redirects) {
                return std::unexpected(no_response("more than " + std::to_string(request_.max_redirects) + " redirects"));
            }
            g_autoptr(GError) error = nullptr;
            g_autoptr(GUri) next = g_uri_parse_relative(at, location, kUriFlags, &error);
            if (!next) return std::unexpected(no_response(error->message));
            if (!allowed_scheme(next, request_.https_only)) {
                return std::unexpected(no_response("a redirect to an address the launcher does not ask: " + text_of(next)));
            }
            // As browsers and libcurl do: a 303 is followed with a GET, and so is a 301 or 302 after a
            // POST; 307 and 308 keep the method and its body.
            if (method != "HEAD" && (status == 303 || ((status == 301 || status == 302) && method == "POST"))) {
                method = "GET";
                with_body = false;
            }
            g_uri_unref(at);
            at = static_cast<GUri*>(g_steal_pointer(&next));
        }
    }

    // The final answer's status, address and headers.
    HttpResponse head() const {
        HttpResponse response;
        response.status = soup_message_get_status(message_);
        response.final_url = text_of(soup_message_get_uri(message_));
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message_));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) response.headers.push_back({name, value});
        return response;
    }

    // Reads the final answer's body into `response`, or hands it over piece by piece, within the
    // request's limit.
    std::expected<void, HttpFailure> read_body(HttpResponse& response) {
        SoupMessageHeaders* headers = soup_message_get_response_headers(message_);
        std::optional<std::uint64_t> announced;
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
            if (*announced > request_.body_limit) {
                return std::unexpected(HttpFailure{HttpFailureKind::BodyTooLarge,
                                                   "the answer announced " + std::to_string(*announced) +
                                                       " bytes, more than the " + std::to_string(request_.body_limit) +
                                                       " the launcher takes",
                                                   response.status});
            }
        }
        const bool success = is_success_status(response.status);
        std::size_t received = 0;
        for (;;) {
            Step reading;
            g_input_stream_read_bytes_async(body_, kPieceBytes, G_PRIORITY_DEFAULT, cancel_, &Step::finished, &reading);
            context_.turn_until([&] { return reading.result != nullptr; });
            g_autoptr(GError) error = nullptr;
            g_autoptr(GBytes) piece = g_input_stream_read_bytes_finish(body_, reading.result, &error);
            if (!piece) return std::unexpected(HttpFailure{HttpFailureKind::BodyFailed, why(error), response.status});
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(piece, &size));
            if (size == 0) return {};
            if (size > request_.body_limit - received) {
                return std::unexpected(HttpFailure{HttpFailureKind::BodyTooLarge,
                                                   "the answer is larger than the " +
                                                       std::to_string(request_.body_limit) + " bytes the launcher takes",
                                                   response.status});
            }
            received += size;
            if (!request_.on_body_piece) {
                response.body.append(data, size);
            } else if (success && !request_.on_body_piece(std::string_view(data, size), announced)) {
                return std::unexpected(
                    HttpFailure{HttpFailureKind::BodyFailed, "the download was stopped by its receiver", response.status});
            }
        }
    }

private:
    std::expected<void, HttpFailure> send_one(const std::string& method, bool with_body, GUri* at, bool home) {
        g_clear_object(&body_);
        g_clear_object(&message_);
        message_ = soup_message_new_from_uri(method.c_str(), at);
        soup_message_add_flags(message_, SOUP_MESSAGE_NO_REDIRECT);
        // A 401 is an answer like any other, handed back as it came (libsoup reads the whole body of
        // one it might answer itself, before anything of it is seen).
        soup_message_disable_feature(message_, SOUP_TYPE_AUTH_MANAGER);
        SoupMessageHeaders* sent = soup_message_get_request_headers(message_);
        // Authorization and Cookie go to the origin they were given for, never along a redirect to
        // another, so a token never follows a site's redirect to another place.
        for (const auto& h : request_.headers) {
            if (!home && (same_text_ignoring_case(h.name, "Authorization") || same_text_ignoring_case(h.name, "Cookie"))) continue;
            soup_message_headers_append(sent, h.name.c_str(), h.value.c_str());
        }
        if (with_body) {
            g_autoptr(GBytes) bytes = g_bytes_new(request_.body->data(), request_.body->size());
            soup_message_set_request_body_from_bytes(message_, nullptr, bytes);
        }
        Step sending;
        soup_session_send_async(session_, message_, G_PRIORITY_DEFAULT, cancel_, &Step::finished, &sending);
        context_.turn_until([&] { return sending.result != nullptr; });
        g_autoptr(GError) error = nullptr;
        body_ = soup_session_send_finish(session_, sending.result, &error);
        if (!body_) return std::unexpected(no_response(why(error)));
        if (auto untrusted = vouched_for(message_, at, trusted_, cancel_); !untrusted.empty()) {
            return std::unexpected(no_response(std::move(untrusted)));
        }
        return {};
    }

    std::string why(const GError* failure) const {
        if (deadline_.passed()) {
            return "the request took longer than its limit of " + std::to_string(request_.time_limit.count()) + " ms";
        }
        return failure ? failure->message : "the request failed";
    }

    const HttpRequest& request_;
    OwnContext context_;
    GCancellable* cancel_;
    SoupSession* session_;
    Deadline deadline_;
    GTlsDatabase* trusted_ = nullptr;
    SoupMessage* message_ = nullptr;
    GInputStream* body_ = nullptr;
};

}  // namespace

std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GUri) uri = g_uri_parse(request.url.c_str(), kUriFlags, &error);
    if (!uri) return std::unexpected(no_response(error->message));
    if (!allowed_scheme(uri, request.https_only) || !g_uri_get_host(uri) || !*g_uri_get_host(uri)) {
        return std::unexpected(no_response("the address is not one the launcher asks (" +
                                           std::string(request.https_only ? "https" : "http or https") + " only)"));
    }
    Exchange exchange(request);
    if (auto trusted = exchange.trust(); !trusted) return std::unexpected(trusted.error());
    if (auto sent = exchange.send(uri); !sent) return std::unexpected(sent.error());
    HttpResponse response = exchange.head();
    if (request.head_only || request.method == "HEAD") return response;
    if (auto read = exchange.read_body(response); !read) return std::unexpected(read.error());
    return response;
}

}  // namespace quib::support
