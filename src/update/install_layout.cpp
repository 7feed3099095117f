/*
 * Installs a launcher version beside the others in one root folder and makes it current by
 * renames, so that an interruption leaves old or new names and no half-written version folder
 * under its final name. find_install_layout first proves that the running program lives in such a
 * root. install_version then unpacks, places and links the version, and returns a record of what
 * it displaced. That record goes to undo_install to go back, or to finish_install to drop the
 * replaced folder.
 */
#include "update/install_layout.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#include "support/unique_fd.hpp"
#include "update/program_archive.hpp"

namespace quib::update {
namespace {

using support::UniqueFd;

// Marks everything temporary in the root: staging folders, links not yet renamed and replaced
// folders kept aside. Version names may not begin with a dot, so the sweep in remove_leftovers
// cannot hit an installed version.
constexpr std::string_view kIncoming = ".incoming-";

std::string system_words(int error) { return std::strerror(error); }

// Ten characters out of 36; the size less one leaves out the terminating zero. The name only has
// to be unused, and symlinkat fails if it is taken.
std::string random_suffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 10; ++i) out += kLetters[device() % (sizeof kLetters - 1)];
    return out;
}

// Removes `name` inside `root` with everything in it, links not followed. Best effort.
void remove_entry(const std::filesystem::path& root, const std::string& name) {
    std::error_code ignored;
    std::filesystem::remove_all(root / name, ignored);
}

// Folders that an install cut short (a crash, a power cut) left behind.
void remove_leftovers(const std::filesystem::path& root) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const auto name = entry.path().filename().string();
        // This also catches a replaced folder from an earlier install that neither finish_install
        // nor undo_install cleared away.
        if (name.starts_with(kIncoming)) remove_entry(root, name);
    }
}

// What the link `name` in the folder `folder_fd` names; nothing when it is not a link.
std::optional<std::string> link_target(int folder_fd, const std::string& name) {
    // readlinkat cuts a long target without an error, so a completely filled buffer is treated as
    // no answer rather than as a shortened name.
    std::string target(4096, '\0');
    const auto length = ::readlinkat(folder_fd, name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

}  // namespace

// Relative or empty values are passed over, since they would make the root depend on the working
// directory. With no XDG value and a home of /home/u, the root lies under /home/u/.local/share.
std::optional<std::filesystem::path> layout_root(const std::optional<std::string>& xdg_data_home,
                                                 const std::optional<std::string>& home) {
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/')
        return std::filesystem::path(*xdg_data_home) / kLayoutFolder;
    if (home && !home->empty() && home->front() == '/')
        return std::filesystem::path(*home) / ".local" / "share" / kLayoutFolder;
    return std::nullopt;
}

// The program must sit exactly one folder below the root. With root /d/q, /d/q/1.4.0/prog is
// accepted, while /d/q/prog and /d/q/1.4.0/bin/prog are refused.
std::expected<InstallLayout, std::string> find_install_layout(const std::filesystem::path& program,
                                                              const std::optional<std::filesystem::path>& root) {
    const std::string not_installed =
        "this launcher was not installed from a release, so it cannot replace itself (it runs from " +
        program.parent_path().string() + ")";
    if (!root) return std::unexpected(not_installed);
    std::error_code error;
    // The program's path comes from /proc with its links resolved, so the root must be resolved
    // too or a linked data folder would never compare equal.
    const auto real_root = std::filesystem::canonical(*root, error);
    if (error) return std::unexpected(not_installed);
    const auto folder = program.parent_path();
    // A dot folder is a staging or set-aside one, not an installed version.
    if (folder.parent_path() != real_root || folder.filename().string().starts_with(".")) return std::unexpected(not_installed);
    return InstallLayout{real_root};
}

std::expected<InstallLayout, std::string> find_install_layout() {
    std::error_code error;
    // The kernel names the real file here, so a start through the `current` link still shows the
    // version's own folder.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("the running launcher could not be found: " + error.message());
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    return find_install_layout(program, layout_root(xdg ? std::optional<std::string>(xdg) : std::nullopt,
                                                    home ? std::optional<std::string>(home) : std::nullopt));
}

std::expected<InstalledVersion, std::string> install_version(const InstallLayout& layout, std::string_view version,
                                                             int archive_fd) {
    return install_version(layout, version, archive_fd, kUnpackCap);
}

// On failure the earlier state is put back as far as possible and the error returned. On success
// the caller holds the record that undo_install and finish_install need, including the name of any
// folder set aside.
std::expected<InstalledVersion, std::string> install_version(const InstallLayout& layout, std::string_view version,
                                                             int archive_fd, std::uint64_t unpack_cap) {
    const auto& root = layout.root;
    const std::string name(version);
    // The name becomes a single entry directly in the root. The dot rule also shuts out "..", and
    // the link's own name would collide with the link.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos || name == kCurrentLink)
        return std::unexpected("the version cannot name a folder: " + name);
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return std::unexpected("the install folder could not be opened: " + system_words(errno));
    // The sweep has to come before the staging folder is made, as it would delete that one too.
    remove_leftovers(root);

    // 1. A fresh folder, unpacked.
    std::string staging_path = (root / (std::string(kIncoming) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in this string, so the final name is read from
    // it afterwards.
    if (!::mkdtemp(staging_path.data())) return std::unexpected("the install folder could not take the new version: " + system_words(errno));
    const std::string staging = std::filesystem::path(staging_path).filename().string();
    UniqueFd staging_fd(::openat(root_fd.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // mkdtemp creates the folder with mode 0700; an installed version gets the ordinary 0755.
    if (!staging_fd || ::fchmod(staging_fd.get(), 0755) != 0) {
        // Saved first, because the removal may overwrite errno.
        const int failure = errno;
        remove_entry(root, staging);
        return std::unexpected("the install folder could not take the new version: " + system_words(failure));
    }
    if (auto unpacked = unpack_program_archive(archive_fd, staging_fd.get(), unpack_cap); !unpacked) {
        remove_entry(root, staging);
        return std::unexpected(unpacked.error());
    }
    staging_fd.reset();

    // 2. The folder takes its version's name. A folder of that name from before (an earlier install
    //    of the same version) is swapped out, and kept aside until the new version has taken over.
    bool swapped = false;
    if (::renameat2(root_fd.get(), staging.c_str(), root_fd.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        // Only an existing entry of that name leads to the exchange, which swaps both names in one
        // step, so the version's name is never absent. Afterwards the staging name holds the old
        // folder. If the exchange fails, it still holds the new one, which is why it can be
        // removed.
        if (errno != EEXIST || ::renameat2(root_fd.get(), staging.c_str(), root_fd.get(), name.c_str(), RENAME_EXCHANGE) != 0) {
            const int failure = errno;
            remove_entry(root, staging);
            return std::unexpected("the new version could not be put in place: " + system_words(failure));
        }
        swapped = true;
    }
    // For failures after the folder was placed. With a replaced folder, the removal waits for a
    // successful swap back; until then the staging name holds the old version, and deleting it
    // would lose that.
    auto undo_placing = [&] {
        if (swapped && ::renameat2(root_fd.get(), staging.c_str(), root_fd.get(), name.c_str(), RENAME_EXCHANGE) == 0) {
            remove_entry(root, staging);
        } else if (!swapped) {
            remove_entry(root, name);
        }
    };

    // 3. What was unpacked reaches the disk before anything points at it.
    ::syncfs(root_fd.get());

    // 4. `current` points at the new version, replaced in one rename; what it named before is kept,
    //    in case the new version's program cannot start.
    const auto previous = link_target(root_fd.get(), std::string(kCurrentLink));
    // A symlink cannot be created over an existing one, so the link is made under a spare name and
    // then renamed over `current`.
    const std::string link = std::string(kIncoming) + "link-" + random_suffix();
    // The target is the bare folder name, for example 1.4.0, so the link is relative to the root.
    if (::symlinkat(name.c_str(), root_fd.get(), link.c_str()) != 0) {
        const int failure = errno;
        undo_placing();
        return std::unexpected("the new version could not be made current: " + system_words(failure));
    }
    // The rename replaces the old link atomically: whoever opens `current` finds the previous
    // version or the new one, never a gap.
    if (::renameat(root_fd.get(), link.c_str(), root_fd.get(), std::string(kCurrentLink).c_str()) != 0) {
        const int failure = errno;
        ::unlinkat(root_fd.get(), link.c_str(), 0);
        undo_placing();
        return std::unexpected("the new version could not be made current: " + system_words(failure));
    }
    ::fsync(root_fd.get());
    return InstalledVersion{name, root / name / kProgramName, previous,
                            swapped ? std::optional<std::string>(staging) : std::nullopt};
}

// The link goes back first, then the folders. After 1.3.0 to 1.4.0, `current` names 1.3.0 again
// and the folder 1.4.0 is deleted. After a reinstall of 1.4.0, the link still reads 1.4.0 and the
// set-aside folder is swapped back under that name.
std::expected<void, std::string> undo_install(const InstallLayout& layout, const InstalledVersion& installed) {
    const auto& root = layout.root;
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return std::unexpected("the install folder could not be opened: " + system_words(errno));
    const std::string current(kCurrentLink);
    // With no earlier link recorded, going back means having no `current` at all, and one that is
    // already gone is no failure.
    if (installed.previous) {
        const std::string link = std::string(kIncoming) + "link-" + random_suffix();
        if (::symlinkat(installed.previous->c_str(), root_fd.get(), link.c_str()) != 0)
            return std::unexpected("the version in use could not be put back: " + system_words(errno));
        if (::renameat(root_fd.get(), link.c_str(), root_fd.get(), current.c_str()) != 0) {
            const int failure = errno;
            ::unlinkat(root_fd.get(), link.c_str(), 0);
            return std::unexpected("the version in use could not be put back: " + system_words(failure));
        }
    } else if (::unlinkat(root_fd.get(), current.c_str(), 0) != 0 && errno != ENOENT) {
        return std::unexpected("the version in use could not be put back: " + system_words(errno));
    }
    if (installed.replaced) {
        // The folder that was there before takes the version's name again; the new one goes.
        if (::renameat2(root_fd.get(), installed.replaced->c_str(), root_fd.get(), installed.version.c_str(),
                        RENAME_EXCHANGE) != 0)
            return std::unexpected("the version in use could not be put back: " + system_words(errno));
        ::fsync(root_fd.get());
        // Since the exchange, the set-aside name holds the new version, so this deletes the new
        // one and not the restored one.
        remove_entry(root, *installed.replaced);
        return {};
    }
    ::fsync(root_fd.get());
    // When the earlier link already named this version, `current` points at this very folder, so
    // it has to stay.
    if (installed.previous != installed.version) remove_entry(root, installed.version);
    return {};
}

// Call it once the new version has taken over: afterwards undo_install can no longer bring the
// replaced folder back. Without a replaced folder it does nothing.
void finish_install(const InstallLayout& layout, const InstalledVersion& installed) {
    if (installed.replaced) remove_entry(layout.root, *installed.replaced);
}

}  // namespace quib::update
