#pragma once
// The update's two requests: the feed's release description and the release's archive. Both go
// only over https, follow at most five redirects (https too), carry the launcher's user agent and
// hold a bounded body: 2 MiB for the feed, 512 MiB for the archive. They block: run them on the
// blocking pool or the update-check thread, never on the GTK thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/unique_fd.hpp"
#include "support/url.hpp"
#include "update/launcher_version.hpp"
#include "update/release_feed.hpp"

namespace quib::update {

inline constexpr std::size_t kFeedLimit = std::size_t{2} << 20;
inline constexpr std::size_t kDownloadLimit = std::size_t{512} << 20;

// What the requests trust: the system's store, or (test builds only) a CA file of the tests' own.
struct Trust {
    std::filesystem::path ca_file;   // empty: the system's store
};

// This build's trust (config::update_test_ca_file).
Trust update_trust();

// The release the feed describes when it is newer than `running`; none when it is not. The failure
// is the updater's words (see release_feed.hpp; a feed that did not answer or answered with another
// status also begins with kInvalidRelease).
std::expected<std::optional<Release>, std::string> fetch_release(const support::Url& feed, const LauncherVersion& running,
                                                                 const Trust& trust);

// Called for every piece of the download's body: its length, and the length the response
// announced in Content-Length when it announced one.
using ChunkCallback = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> announced)>;

// Downloads `url` into a nameless file in `folder` (it never shows up there) and gives that file,
// positioned at its start. A status outside 200 to 299 fails with "Download request failed with
// status: {status and reason}"; a body larger than `limit`, a cut-off body and a file that cannot be
// written fail with words of their own. Nothing is left in `folder` either way.
std::expected<support::UniqueFd, std::string> download_release(const std::string& url, const std::filesystem::path& folder,
                                                               const ChunkCallback& on_chunk, const Trust& trust,
                                                               std::size_t limit = kDownloadLimit);

// "404 Not Found": a status with its standard reason phrase (the number alone for one without).
std::string status_words(long status);

}  // namespace quib::update
