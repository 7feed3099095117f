#include "support/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "support/program_version.hpp"

namespace quib::support {
namespace {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// curl_global_init is not safe to run twice at once; every request goes through here first.
CURLcode global_init_once() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

struct EasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// What the callbacks learn while the transfer runs. libcurl calls them on this thread, inside
// curl_easy_perform; they must not throw into C, so every allocation failure ends the transfer.
struct Transfer {
    CURL* curl = nullptr;
    std::size_t body_limit = 0;
    std::size_t received = 0;   // body bytes, kept or handed over
    const std::function<bool(std::string_view, std::optional<std::uint64_t>)>* on_piece = nullptr;
    std::string body;
    bool too_large = false;
    long status = 0;
    std::vector<HttpHeader> headers;
    bool head_complete = false;
    bool head_only = false;
    bool follows_redirects = false;
    bool stopped_at_head = false;   // the head of the final response is in, and the body was left unread
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes > transfer.body_limit - transfer.received) {
        transfer.too_large = true;
        return 0;   // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer.received += bytes;
    try {
        if (!transfer.on_piece || !*transfer.on_piece) {
            transfer.body.append(data, bytes);
        } else if (is_success_status(transfer.status)) {
            curl_off_t length = -1;
            std::optional<std::uint64_t> announced;
            if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
                announced = static_cast<std::uint64_t>(length);
            if (!(*transfer.on_piece)(std::string_view(data, bytes), announced)) return 0;
        }
    } catch (...) {
        return 0;
    }
    return bytes;
}

bool is_followed_redirect(const Transfer& transfer) {
    if (transfer.status < 300 || transfer.status > 399) return false;
    return std::any_of(transfer.headers.begin(), transfer.headers.end(),
                       [](const HttpHeader& h) { return same_text_ignoring_case(h.name, "Location"); });
}

// Called once per header line of every response, redirects and interim answers included: a status
// line starts a new response, an empty line ends its head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    try {
        if (line.starts_with("HTTP/")) {
            transfer.headers.clear();
            transfer.head_complete = false;
            transfer.status = 0;
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                long status = 0;
                for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                    status = status * 10 + (line[i] - '0');
                transfer.status = status;
            }
        } else if (trim_blanks(line).empty()) {
            transfer.head_complete = true;
            // An interim answer (1xx) and a redirect libcurl goes on to follow are not the final head.
            const bool interim = transfer.status < 200;
            const bool passed_on = transfer.follows_redirects && is_followed_redirect(transfer);
            if (transfer.head_only && !interim && !passed_on) {
                transfer.stopped_at_head = true;
                return 0;   // ends the transfer before any of the body is taken
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            transfer.headers.push_back(
                {std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
        }
    } catch (...) {
        return 0;
    }
    return bytes;
}

HttpFailure no_client(CURLcode code) {
    return {HttpFailureKind::NoClient, curl_easy_strerror(code), std::nullopt};
}

}  // namespace

std::string user_agent() { return "kemroapp-quib-launcher/" + std::string(program_version()); }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (same_text_ignoring_case(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request) {
    if (const CURLcode code = global_init_once(); code != CURLE_OK) return std::unexpected(no_client(code));
    std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) {
        return std::unexpected(HttpFailure{HttpFailureKind::NoClient, "the HTTP library could not make a handle",
                                           std::nullopt});
    }
    CURL* const curl = handle.get();

    Transfer transfer;
    transfer.curl = curl;
    transfer.body_limit = request.body_limit;
    transfer.on_piece = &request.on_body_piece;
    transfer.head_only = request.head_only;
    transfer.follows_redirects = request.max_redirects > 0;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string agent = user_agent();
    const std::string method = request.method;

    std::unique_ptr<curl_slist, SlistFree> header_list;
    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (!grown) return false;
        (void)header_list.release();
        header_list.reset(grown);
        return true;
    };
    for (const auto& h : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return std::unexpected(no_client(CURLE_OUT_OF_MEMORY));
    }
    // A body goes at once: a wait for "100 Continue" would only slow small JSON requests down.
    if (request.body && !add_header("Expect:")) return std::unexpected(no_client(CURLE_OUT_OF_MEMORY));

    const auto limit_ms = std::max<long>(1, static_cast<long>(request.time_limit.count()));
    CURLcode set = CURLE_OK;
    auto option = [&](CURLoption which, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(curl, which, value);
    };
    option(CURLOPT_ERRORBUFFER, error_text);
    option(CURLOPT_URL, request.url.c_str());
    option(CURLOPT_USERAGENT, agent.c_str());
    option(CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    const std::string ca_file = request.ca_file.string();
    if (!ca_file.empty()) option(CURLOPT_CAINFO, ca_file.c_str());
    if (request.stall_limit) {
        option(CURLOPT_LOW_SPEED_LIMIT, 1L);
        option(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
    }
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_TIMEOUT_MS, limit_ms);
    option(CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    option(CURLOPT_MAXREDIRS, request.max_redirects);
    option(CURLOPT_UNRESTRICTED_AUTH, 0L);
    // A body that is never read has no size to refuse.
    if (!request.head_only) option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
    option(CURLOPT_WRITEFUNCTION, &on_body);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    option(CURLOPT_HEADERFUNCTION, &on_header);
    option(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    if (header_list) option(CURLOPT_HTTPHEADER, header_list.get());
    if (method == "GET" && !request.body) {
        option(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        option(CURLOPT_NOBODY, 1L);
    } else {
        if (request.body) {
            option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            option(CURLOPT_COPYPOSTFIELDS, request.body->c_str());
        }
        if (method != "POST" || !request.body) option(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (set != CURLE_OK) return std::unexpected(no_client(set));

    const CURLcode done = curl_easy_perform(curl);
    if (transfer.stopped_at_head) {
        HttpResponse response;
        response.status = transfer.status;
        response.headers = std::move(transfer.headers);
        return response;
    }
    if (done != CURLE_OK) {
        const std::string description = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(done);
        const bool answered = transfer.head_complete && !is_followed_redirect(transfer);
        const std::optional<long> status = answered ? std::optional<long>(transfer.status) : std::nullopt;
        if (transfer.too_large || done == CURLE_FILESIZE_EXCEEDED) {
            // libcurl may refuse a too large Content-Length before the head has ended; the status
            // line has been seen all the same.
            const bool seen = transfer.status > 0 && !is_followed_redirect(transfer);
            return std::unexpected(HttpFailure{HttpFailureKind::BodyTooLarge, description,
                                               seen ? std::optional<long>(transfer.status) : std::nullopt});
        }
        return std::unexpected(
            HttpFailure{answered ? HttpFailureKind::BodyFailed : HttpFailureKind::NoResponse, description, status});
    }

    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    const char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.final_url = effective;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace quib::support
