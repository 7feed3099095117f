#include "support/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "support/unique_fd.hpp"

namespace quib::support {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
// More links in a row than this are a loop, as the system itself counts them.
constexpr int kMostLinksFollowed = 40;

std::string system_error_text(int err) { return std::strerror(err); }

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends what is left of the file from the current offset, at most `max_bytes` in all; false on a
// read error or when the file holds more.
bool read_rest(int fd, std::string& out, std::size_t max_bytes) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > max_bytes) return false;
    }
}

std::expected<UniqueFd, ReadFault> open_regular_file(const std::filesystem::path& path, off_t& size) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadFault::missing : ReadFault::failed);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(ReadFault::failed);
    size = st.st_size;
    return fd;
}

std::string temporary_name(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return "." + path.filename().string() + std::string(kTemporaryMark) + std::to_string(random() & 0xFFFFFFFFFFull);
}

// Where a write of `path` lands: the path itself, or the final target when it is a symbolic link
// (a chain of links followed to its end; a link whose target is missing names the file to make).
std::expected<std::filesystem::path, std::string> final_target(std::filesystem::path path) {
    for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        if (ec || !std::filesystem::is_symlink(status)) return path;
        auto next = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.message());
        path = next.is_absolute() ? std::move(next) : path.parent_path() / next;
    }
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

// Why replacing a file through a temporary copy failed: the system's error number, and whether it
// was the setting of the permission bits that failed.
struct ReplaceFault {
    int error = 0;
    bool at_permissions = false;
};

// Writes `contents` into a new temporary file beside `target` (made with `create_mode`, never
// through a link and never over an existing file), gives it `permissions` when asked, flushes it to
// the disk and renames it over `target`, which is replaced as it is: a link there is replaced by the
// file, not followed. On failure the temporary file is gone and `target` is as it was.
std::expected<void, ReplaceFault> replace_through_temporary(const std::filesystem::path& target,
                                                            std::string_view contents, mode_t create_mode,
                                                            std::optional<mode_t> permissions) {
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const auto temporary = folder / temporary_name(target);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode));
    if (fd.get() < 0) return std::unexpected(ReplaceFault{errno, false});
    const auto fail = [&](int err, bool at_permissions = false) -> std::expected<void, ReplaceFault> {
        fd.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(ReplaceFault{err, at_permissions});
    };
    if (permissions && ::fchmod(fd.get(), *permissions) != 0) return fail(errno, true);
    if (!write_all(fd.get(), contents) || ::fsync(fd.get()) != 0) return fail(errno);
    if (fd.reset() != 0) return fail(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace

std::expected<std::string, ReadFault> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    off_t size = 0;
    auto fd = open_regular_file(path, size);
    if (!fd) return std::unexpected(fd.error());
    if (static_cast<std::uint64_t>(size) > max_bytes) return std::unexpected(ReadFault::too_large);
    std::string out;
    if (!read_rest(fd->get(), out, max_bytes)) {
        // It grew past the limit while we read it, or the read failed.
        return std::unexpected(out.size() > max_bytes ? ReadFault::too_large : ReadFault::failed);
    }
    return out;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto text = read_whole_file(path, max_bytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::expected<OpenedFile, ReadFault> open_for_reading(const std::filesystem::path& path) {
    off_t size = 0;
    auto fd = open_regular_file(path, size);
    if (!fd) return std::unexpected(fd.error());
    return OpenedFile{std::move(*fd), static_cast<std::uint64_t>(size)};
}

std::expected<OpenedFile, ReadFault> open_inside(const std::filesystem::path& folder, const std::string& name,
                                                 const std::string& file) {
    const auto fault = [] { return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadFault::missing : ReadFault::failed); };
    UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) return fault();
    UniqueFd inner;
    if (!name.empty()) {
        inner = UniqueFd(::openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (inner.get() < 0) return fault();
        // Where the two folders really are, as the kernel resolved them.
        const auto where = [](int fd) {
            std::error_code ec;
            auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            return ec ? std::filesystem::path() : path;
        };
        const std::string outer = where(top.get()).string();
        const std::string reached = where(inner.get()).string();
        if (outer.empty() || reached.size() <= outer.size() + 1 || !reached.starts_with(outer) ||
            (outer != "/" && reached[outer.size()] != '/')) {
            return std::unexpected(ReadFault::failed);
        }
    }
    const int holder = name.empty() ? top.get() : inner.get();
    UniqueFd fd(::openat(holder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fault();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(ReadFault::failed);
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

bool read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
    out.resize(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents, unsigned mode) {
    const auto target = final_target(path);
    if (!target) return std::unexpected(target.error());
    const auto folder = target->has_parent_path() ? target->parent_path() : std::filesystem::path(".");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());

    // A file that is replaced keeps its permission bits (a file the user made private stays so).
    // Its temporary copy starts private and gets them before anything is written into it.
    struct stat old {};
    const bool replacing = ::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const auto replaced = replace_through_temporary(
        *target, contents, replacing ? 0600 : mode,
        replacing ? std::optional<mode_t>(old.st_mode & 07777) : std::nullopt);
    if (!replaced) return std::unexpected(system_error_text(replaced.error().error));
    return {};
}

std::expected<void, PrivateWriteFault> write_private_file_atomically(const std::filesystem::path& path,
                                                                     std::string_view contents) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(PrivateWriteFault{PrivateWriteStep::folder, ec.message()});
    // Set again after the umask has had its say, so the owner can always read it back.
    const auto replaced = replace_through_temporary(path, contents, 0600, mode_t{0600});
    if (!replaced) {
        const auto step = replaced.error().at_permissions ? PrivateWriteStep::permissions : PrivateWriteStep::file;
        return std::unexpected(PrivateWriteFault{step, system_error_text(replaced.error().error)});
    }
    return {};
}

bool is_temporary_file_name(std::string_view name) {
    const auto mark = name.rfind(kTemporaryMark);
    // "." + at least one character of the file's own name + ".tmp-" + at least one digit
    if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return false;
    const auto digits = name.substr(mark + kTemporaryMark.size());
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void remove_stale_temporary_files(const std::filesystem::path& folder, std::filesystem::file_time_type older_than) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        if (!is_temporary_file_name(entry.path().filename().string())) continue;
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
        const auto written = entry.last_write_time(entry_ec);
        if (entry_ec || written >= older_than) continue;
        std::filesystem::remove(entry.path(), entry_ec);
    }
}

}  // namespace quib::support
