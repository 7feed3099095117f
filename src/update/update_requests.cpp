/*
 * Asks a feed for a release and downloads a release's archive, both through support::http_send,
 * and turns the ways a request can fail into sentences for the caller. fetch_release holds the
 * answer in memory, reads it for this platform and compares its version with the running one.
 * download_release streams the body piece by piece into a file without a name and hands over the
 * descriptor. Each request carries its own time and body limits, while the redirect limit, the
 * https rule and the choice of CA file are the same for both.
 */
#include "update/update_requests.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/app_context.hpp"
#include "support/http_client.hpp"
#include "update/feed_address.hpp"

namespace quib::update {
namespace {

constexpr long kRedirects = 5;
constexpr std::chrono::seconds kFeedTime{30};
// A download may take long on a slow line, but not forever, and not while nothing arrives.
constexpr std::chrono::minutes kDownloadTime{60};
constexpr std::chrono::seconds kDownloadStall{60};

// Puts kInvalidRelease in front, so that a feed which cannot be reached and one which answers
// badly share one opening.
std::string invalid(std::string_view why) { return std::string(kInvalidRelease) + ": " + std::string(why); }

// Whole multiples of 1 MiB are given in MiB, everything else as the exact count: 2097152 leaves no
// remainder by 1048576 and gives "2 MiB", while 1500000 gives "1500000 bytes".
std::string size_words(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The text is copied into a string at once, because a later strerror call may overwrite the buffer
// it points to.
std::string system_words(int error) { return std::strerror(error); }

// A file in `folder` that has no name, so that nothing is left behind whatever happens.
std::expected<support::UniqueFd, std::string> nameless_file(const std::filesystem::path& folder) {
    // O_TMPFILE takes the folder itself as the path. The file is opened for reading too, since the
    // caller reads the archive back through this same descriptor.
    support::UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file) return file;
    // These three errors can mean that the kernel or the file system does not know O_TMPFILE, so a
    // second way is worth trying. Anything else, such as a missing folder or a full disk, is
    // reported straight away.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return std::unexpected("The download could not be stored: " + system_words(errno));
    // A file system without nameless files: a named one, unlinked at once.
    std::string pattern = (folder / ".download-XXXXXX").string();
    // mkostemp writes the chosen name over the six X's in `pattern`, which is why it needs a
    // writable buffer and why the unlink below finds the right file. It opens for reading and
    // writing by itself, so only O_CLOEXEC is passed.
    file = support::UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!file) return std::unexpected("The download could not be stored: " + system_words(errno));
    ::unlink(pattern.c_str());
    // From here the open descriptor alone keeps the data: closing it gives the space back.
    return file;
}

// A write may take fewer bytes than it was offered, so the accepted part is dropped and the rest
// offered again: of 10 bytes with 4 taken, 6 remain. `error` is touched only on failure, and
// download_release relies on it staying 0 otherwise.
bool write_all(int fd, std::string_view data, int& error) {
    while (!data.empty()) {
        const auto wrote = ::write(fd, data.data(), data.size());
        if (wrote < 0) {
            // A signal came before anything was written, so the same bytes are simply offered
            // again.
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace

Trust update_trust() {
    Trust trust;
    if (auto file = config::update_test_ca_file()) trust.ca_file = *file;
    return trust;
}

std::string status_words(long status) {
    struct Phrase {
        long status;
        const char* words;
    };
    // A code missing from this table does no harm: the scan runs out and the bare number is
    // returned, so 599 gives "599".
    static constexpr Phrase kPhrases[] = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& phrase : kPhrases) {
        if (phrase.status == status) return std::to_string(status) + " " + phrase.words;
    }
    return std::to_string(status);
}

// The result has two layers to test: the outer one holds a failure, the inner one is empty when
// the feed answered properly but has nothing newer.
std::expected<std::optional<Release>, std::string> fetch_release(const support::Url& feed, const LauncherVersion& running,
                                                                 const Trust& trust) {
    // Refused before a request is built, so this case gets its own sentence without the
    // kInvalidRelease opening that `invalid` adds.
    if (feed.scheme != "https") return std::unexpected(std::string(kInsecureFeed));
    support::HttpRequest request;
    request.url = feed.href();
    request.headers = {{"Accept", "application/json"}};
    request.time_limit = kFeedTime;
    request.body_limit = kFeedLimit;
    request.max_redirects = kRedirects;
    request.https_only = true;
    request.ca_file = trust.ca_file;
    auto answer = support::http_send(request);
    if (!answer) {
        const auto& failure = answer.error();
        // Every case returns, and the code below relies on that: it reads `answer` as a value. A
        // new failure kind needs a case of its own here.
        switch (failure.kind) {
            case support::HttpFailureKind::BodyTooLarge:
                return std::unexpected(invalid("the feed is larger than " + size_words(kFeedLimit)));
            case support::HttpFailureKind::BodyFailed:
                return std::unexpected(invalid("the feed's answer was cut off (" + failure.description + ")"));
            case support::HttpFailureKind::NoResponse:
            case support::HttpFailureKind::NoClient:
                return std::unexpected(invalid("the feed did not answer (" + failure.description + ")"));
        }
    }
    // The status is judged before the body is read, so an error page is reported by its status and
    // not as an unreadable release.
    if (!support::is_success_status(answer->status))
        return std::unexpected(invalid("the feed answered " + status_words(answer->status)));
    auto release = read_release(answer->body, this_platform());
    if (!release) return std::unexpected(release.error());
    // An equal version counts as nothing newer, just like an older one: with 0.1.5 running and
    // 0.1.5 in the feed the comparison gives 0 and the result is empty.
    if (compare_versions(release->parsed, running) <= 0) return std::nullopt;
    return std::move(*release);
}

// The file is made before the request, so a folder that cannot be written to fails without any
// network traffic.
std::expected<support::UniqueFd, std::string> download_release(const std::string& url, const std::filesystem::path& folder,
                                                               const ChunkCallback& on_chunk, const Trust& trust,
                                                               std::size_t limit) {
    auto file = nameless_file(folder);
    if (!file) return std::unexpected(file.error());
    // Filled in by the body callback below, which captures it by reference. It stays 0 unless a
    // write failed, and that is how a full disk is told from a broken connection.
    int write_error = 0;

    support::HttpRequest request;
    request.url = url;
    // The bytes the signature vouches for are the bytes the site holds: nothing is to be unpacked
    // on the way, which would also let a small answer grow past the limit.
    request.headers = {{"Accept-Encoding", "identity"}};
    request.time_limit = kDownloadTime;
    request.stall_limit = kDownloadStall;
    request.body_limit = limit;
    request.max_redirects = kRedirects;
    request.https_only = true;
    request.ca_file = trust.ca_file;
    // `on_chunk` may be empty. It hears of a piece before that piece is stored, so its running sum
    // counts bytes received, not bytes written.
    request.on_body_piece = [&](std::string_view piece, std::optional<std::uint64_t> announced) {
        if (on_chunk) on_chunk(piece.size(), announced);
        return write_all(file->get(), piece, write_error);
    };
    auto answer = support::http_send(request);
    // Looked at before `answer`, so that a disk error is not worded as a download that stopped.
    if (write_error != 0) return std::unexpected("The download could not be stored: " + system_words(write_error));
    if (!answer) {
        const auto& failure = answer.error();
        // A failure can carry a status as well. A 404 whose error page was cut off or too large is
        // then told as "404 Not Found", which says more than the state of its body.
        if (failure.status && !support::is_success_status(*failure.status))
            return std::unexpected("Download request failed with status: " + status_words(*failure.status));
        switch (failure.kind) {
            case support::HttpFailureKind::BodyTooLarge:
                return std::unexpected("The download is larger than " + size_words(limit));
            case support::HttpFailureKind::BodyFailed:
                return std::unexpected("The download stopped before it was whole: " + failure.description);
            case support::HttpFailureKind::NoResponse:
            case support::HttpFailureKind::NoClient:
                return std::unexpected("The download did not start: " + failure.description);
        }
    }
    // Returning here closes the file, and any bytes of the error page stored in it go with it.
    if (!support::is_success_status(answer->status))
        return std::unexpected("Download request failed with status: " + status_words(answer->status));
    // The writes left the position at the end of the data. lseek returns the new position, so
    // anything but 0 means that it failed.
    if (::lseek(file->get(), 0, SEEK_SET) != 0)
        return std::unexpected("The download could not be stored: " + system_words(errno));
    return std::move(*file);
}

}  // namespace quib::update
