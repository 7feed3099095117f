/*
 * Carries an update from the question to the feed through to the restart. update_check and
 * install_update both choose the feed and fetch the release anew; the check only describes it,
 * while the install goes on to find the layout, download into its root, check the signature and
 * install from the same descriptor. start_installed_update takes the InstalledUpdate that came out
 * of this and either finishes the install or takes it back. Nothing is remembered here between the
 * calls.
 */
#include "update/updater.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "config/app_context.hpp"
#include "config/assets.hpp"
#include "update/feed_address.hpp"
#include "update/release_signature.hpp"

namespace quib::update {
namespace {

LauncherVersion running_version() {
    // The build's own version always parses; an unreadable one would count as 0.
    return parse_launcher_version(config::app_identity().version).value_or(LauncherVersion{});
}

// Returns the bare std::unexpected, which converts to the differing result types of the install
// and the restart.
std::unexpected<std::string> not_installed(const std::string& why) {
    return std::unexpected("The update could not be installed: " + why);
}

// The downloaded file, mapped for reading while the signature is checked.
class MappedFile {
public:
    static std::expected<MappedFile, std::string> map(int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::unexpected(std::string("the download could not be read: ") + std::strerror(errno));
        MappedFile file;
        file.size_ = static_cast<std::size_t>(info.st_size);
        // mmap refuses a length of 0, so an empty file stays unmapped and bytes() gives an empty
        // span.
        if (file.size_ == 0) return file;
        void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) return std::unexpected(std::string("the download could not be read: ") + std::strerror(errno));
        file.data_ = data;
        return file;
    }
    // The source is emptied so that only one destructor unmaps the memory; map() moves its result
    // out by this route.
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    // The span points into the mapping and must not be used after this object is gone.
    std::span<const unsigned char> bytes() const {
        return {static_cast<const unsigned char*>(data_), data_ ? size_ : 0};
    }

private:
    MappedFile() = default;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

std::expected<std::optional<core::PendingUpdate>, std::string> update_check() {
    auto feed = choose_feed();
    if (!feed) return std::unexpected(feed.error());
    auto release = fetch_release(*feed, running_version(), update_trust());
    if (!release) return std::unexpected(release.error());
    if (!*release) return std::nullopt;
    return core::PendingUpdate{(*release)->version, (*release)->notes, (*release)->date};
}

std::expected<InstalledUpdate, std::string> install_update(const ChunkCallback& on_chunk, const LayoutFinder& find_layout) {
    auto feed = choose_feed();
    if (!feed) return std::unexpected(feed.error());
    const auto running = running_version();
    const auto trust = update_trust();
    auto found = fetch_release(*feed, running, trust);
    if (!found) return std::unexpected("The quib could not be asked about updates: " + found.error());
    if (!*found) return std::unexpected(std::string(kNothingNewer));
    // Refers into `found`, which therefore has to live until the install is done.
    const Release& release = **found;

    // Comes before the download because the archive is stored in the layout's root; a missing
    // layout also costs no download this way.
    auto layout = find_layout();
    if (!layout) return not_installed(layout.error());
    auto archive = download_release(release.url, layout->root, on_chunk, trust);
    if (!archive) return not_installed(archive.error());
    // Filled with the version the signature check returns, not with the one the feed states. It is
    // declared outside the block because the mapping ends with the block and the version is needed
    // afterwards.
    std::string version;
    {
        auto mapped = MappedFile::map(archive->get());
        if (!mapped) return not_installed(mapped.error());
        auto signed_version = check_release_signature(config::update_public_key(), release.signature, mapped->bytes(),
                                                      release.parsed, running);
        if (!signed_version) return not_installed(signed_version.error());
        version = std::move(*signed_version);
    }
    // Reading through the mapping did not move the descriptor's position, so it still stands at
    // the start, where download_release left it.
    auto installed = install_version(*layout, version, archive->get());
    if (!installed) return not_installed(installed.error());
    return InstalledUpdate{*layout, std::move(*installed)};
}

std::expected<void, std::string> start_installed_update(
    const InstalledUpdate& update,
    const std::function<std::expected<void, std::string>(const std::filesystem::path&)>& restart_into) {
    // The install is finished only after the restart reports success; until then undo_install may
    // still be needed.
    auto started = restart_into(update.installed.program);
    if (started) {
        finish_install(update.layout, update.installed);
        return {};
    }
    const std::string running = config::app_identity().version;
    // The error follows directly after the version, so `restart_into` has to word it as the rest
    // of a sentence: "did not start" gives "version 0.1.6 did not start, so 0.1.5 stays in use".
    std::string why = "version " + update.installed.version + " " + started.error();
    if (auto undone = undo_install(update.layout, update.installed); undone) {
        why += ", so " + running + " stays in use";
    } else {
        why += ", and " + undone.error();
    }
    return not_installed(why);
}

}  // namespace quib::update
