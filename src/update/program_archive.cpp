/*
 * Unpacks a compressed tar into an already open folder, refusing entries that could reach outside
 * it. Each header is checked for its path and type and charged to a byte budget before anything is
 * made for it, and files are then written relative to folder descriptors that are opened without
 * following links. Symbolic links are made as they come but judged only at the end. A failure
 * leaves what was already unpacked in place, so the caller has to clear the folder.
 */
#include "update/program_archive.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "support/unique_fd.hpp"

namespace quib::update {
namespace {

using support::UniqueFd;

// Lets each early return free the reader. This does not close the archive's descriptor, which
// stays the caller's.
struct ArchiveFree {
    void operator()(archive* reader) const noexcept { archive_read_free(reader); }
};

std::unexpected<std::string> refuse(std::string words) { return std::unexpected(std::move(words)); }

std::string system_words(int error) { return std::strerror(error); }

// The entry's path inside the program folder, one component a part; nothing for the program
// folder itself. Refuses what could lead anywhere else.
std::expected<std::vector<std::string>, std::string> path_in_folder(std::string_view path) {
    if (path.empty()) return refuse("the archive has an entry without a name");
    if (path.front() == '/') return refuse("the archive has an absolute path: " + std::string(path));
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Refused even where it would cancel out, as in "a/../b". Empty and "." parts are merely
        // dropped, so "./a//b" and "a/b" are the same path.
        if (part == "..") return refuse("the archive has a path with \"..\": " + std::string(path));
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (parts.empty() || parts.front() != kProgramFolder)
        return refuse("the archive has an entry outside the program folder: " + std::string(path));
    // The program folder's own name goes, so its contents land directly in the folder the caller
    // opened.
    parts.erase(parts.begin());
    return parts;
}

// Opens (making it when missing) each folder on the way to an entry, never through a link.
std::expected<UniqueFd, std::string> open_parent(int root, const std::vector<std::string>& parts, std::string_view path) {
    // Works on a copy, so the walk can own and replace its descriptor while the caller's root
    // stays open. An entry directly in the root gets this copy back.
    UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 3));
    if (!folder) return refuse("the update could not be unpacked: " + system_words(errno));
    // Stops before the last part, which is the entry itself and is made by the caller.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int fd = ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // A folder that appeared in the meantime is no error; the second open decides whether
            // it really is a folder.
            if (::mkdirat(folder.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
                return refuse("the update could not be unpacked: " + system_words(errno));
            fd = ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // With these flags, a plain file or a symbolic link in the way fails with one of these
            // two errors.
            if (errno == ENOTDIR || errno == ELOOP)
                return refuse("the archive has a file where a folder must go: " + std::string(path));
            return refuse("the update could not be unpacked: " + system_words(errno));
        }
        folder = UniqueFd(fd);
    }
    return folder;
}

// What is left of the cap on what the archive unpacks to.
class UnpackBudget {
public:
    explicit UnpackBudget(std::uint64_t cap) : cap_(cap) {}
    // Whether `bytes` more fit; they are counted when they do.
    bool take(std::uint64_t bytes) {
        // used_ never exceeds cap_, so the subtraction cannot wrap, whereas used_ + bytes could.
        // With a cap of 100 and 90 used, 11 is refused and the count stays at 90.
        if (bytes > cap_ - used_) return false;
        used_ += bytes;
        return true;
    }
    std::string refusal() const { return "the archive unpacks to more than " + size_words(cap_); }

private:
    static std::string size_words(std::uint64_t bytes) {
        // A larger unit is used only when it divides evenly: 1 GiB plus 1 MiB reads "1025 MiB".
        if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
        if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
        return std::to_string(bytes) + " bytes";
    }
    std::uint64_t cap_;
    std::uint64_t used_ = 0;
};

// Writes the entry's data. `counted` bytes of it were taken from the budget already (its declared
// size); data that reaches past them is taken as it comes.
std::expected<void, std::string> write_file(archive* reader, int file, std::uint64_t counted, UnpackBudget& budget) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        const int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK) return refuse("the archive is damaged: " + std::string(archive_error_string(reader) ? archive_error_string(reader) : "unreadable data"));
        // The budget follows the furthest end reached, so gaps in a sparse file count too. With
        // 100 bytes counted, a block of 50 at offset 80 ends at 130 and takes 30 more.
        const auto end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        if (end > counted) {
            if (!budget.take(end - counted)) return refuse(budget.refusal());
            counted = end;
        }
        const auto* bytes = static_cast<const char*>(block);
        while (size > 0) {
            // Writes at the block's own offset, which leaves gaps as holes. A write may take fewer
            // bytes than asked, so the loop advances by what was written.
            const auto wrote = ::pwrite(file, bytes, size, offset);
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return refuse("the update could not be unpacked: " + system_words(errno));
            }
            bytes += wrote;
            size -= static_cast<std::size_t>(wrote);
            offset += wrote;
        }
    }
}

// Whether following the link at `path` stays inside the folder `root` and reaches something there.
bool link_stays_inside(int root, const std::string& path) {
    // Zeroed first, because openat2 refuses a call whose unused fields are not zero.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    // The kernel enforces the limit at each step, through chains of links too. A link at "lib/a"
    // to "../bin/b" passes if that exists; one to "../../b" climbs above the root and fails. Any
    // error counts as a refusal, including a kernel without openat2.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace

std::expected<void, std::string> unpack_program_archive(int archive_fd, int folder_fd, std::uint64_t cap) {
    // Reading starts at the descriptor's current offset, which earlier use may have moved, so it
    // is rewound first.
    if (::lseek(archive_fd, 0, SEEK_SET) != 0) return refuse("the update could not be read: " + system_words(errno));
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return refuse("the update could not be read: out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), archive_fd, 64 * 1024) != ARCHIVE_OK)
        return refuse("the update is not an archive the launcher can unpack");

    std::vector<std::string> links;
    bool program_seen = false;
    UnpackBudget budget(cap);
    while (true) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // An entry that comes with a warning can still be used; other results end the unpacking.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            const char* why = archive_error_string(reader.get());
            return refuse("the archive is damaged: " + std::string(why ? why : "unreadable entry"));
        }
        const char* name = archive_entry_pathname(entry);
        std::string path = name ? name : "";
        // Folders may be written with a slash at the end; the words name them without it.
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        auto parts = path_in_folder(path);
        if (!parts) return std::unexpected(parts.error());
        // Checked before the type, since a hard link's entry can carry the type of a plain file.
        if (archive_entry_hardlink(entry)) return refuse("the archive has a hard link: " + path);
        const auto type = archive_entry_filetype(entry);
        const std::uint64_t declared =
            type == AE_IFREG && archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
        // The fixed cost per entry keeps a flood of empty files or folders within the cap. The
        // declared size is taken before the file is made, and write_file gets it so that the same
        // bytes are not charged twice.
        if (!budget.take(kEntryCost) || !budget.take(declared)) return refuse(budget.refusal());
        if (parts->empty()) {
            if (type != AE_IFDIR) return refuse("the archive's program folder is not a folder");
            // The caller's open folder already stands for this one, so nothing is made.
            continue;
        }
        auto parent = open_parent(folder_fd, *parts, path);
        if (!parent) return std::unexpected(parent.error());
        const std::string& leaf = parts->back();

        if (type == AE_IFDIR) {
            if (::mkdirat(parent->get(), leaf.c_str(), 0755) != 0) {
                // An existing folder is fine: open_parent may have made it for an entry that came
                // earlier. The look does not follow links, so a link to a folder is refused.
                if (errno != EEXIST) return refuse("the update could not be unpacked: " + system_words(errno));
                struct stat seen {};
                if (::fstatat(parent->get(), leaf.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode))
                    return refuse("the archive has a file where a folder must go: " + path);
            }
        } else if (type == AE_IFREG) {
            // Only the nine permission bits are kept, so set-user-id, set-group-id and sticky bits
            // are dropped.
            const auto mode = static_cast<mode_t>(archive_entry_perm(entry) & 0777);
            // O_EXCL fails on any existing name, a link included, so an entry cannot overwrite or
            // write through an earlier one. It also means the folder must not already hold the
            // program's files.
            UniqueFd file(::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (!file) {
                if (errno == EEXIST) return refuse("the archive holds a path twice: " + path);
                return refuse("the update could not be unpacked: " + system_words(errno));
            }
            // The umask is not ours to apply to the program: the archive's bits are the program's.
            if (::fchmod(file.get(), mode) != 0) return refuse("the update could not be unpacked: " + system_words(errno));
            if (auto written = write_file(reader.get(), file.get(), declared, budget); !written) return written;
            // Closed here, where a failure can still be reported, and not left to the end of the
            // scope.
            if (file.reset() != 0) return refuse("the update could not be unpacked: " + system_words(errno));
            // Only a regular file directly in the program folder that its owner may execute counts
            // as the program; a link with that name does not.
            if (parts->size() == 1 && leaf == kProgramName && (mode & S_IXUSR)) program_seen = true;
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || *target == '\0') return refuse("the archive has a link to nothing: " + path);
            if (*target == '/') return refuse("the archive has a link that leads out of it: " + path);
            if (::symlinkat(target, parent->get(), leaf.c_str()) != 0) {
                if (errno == EEXIST) return refuse("the archive holds a path twice: " + path);
                return refuse("the update could not be unpacked: " + system_words(errno));
            }
            // The target may come later in the archive, so the check has to wait. Until then the
            // link is not followed, as folders and files are opened with O_NOFOLLOW.
            links.push_back(joined(*parts));
        } else {
            return refuse("the archive has an entry that is neither a file, a folder nor a link: " + path);
        }
    }
    // Every link is judged once everything is in place, when where it leads is known.
    for (const auto& link : links) {
        if (!link_stays_inside(folder_fd, link))
            return refuse("the archive has a link that leads out of it or to nothing: " + std::string(kProgramFolder) + "/" + link);
    }
    if (!program_seen) return refuse("the archive holds no launcher program");
    return {};
}

}  // namespace quib::update
