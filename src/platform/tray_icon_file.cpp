/*
 * Keeps a picture on disk for as long as one object owns it. Writing checks the image, sweeps
 * leftovers once, then makes a folder named after this process; the sweep parses such names to
 * tell ended owners from running ones, so the name's format must stay the same in both places.
 * Moves hand the folder on, and the last owner deletes it.
 */
#include "platform/tray_icon_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtk_app.hpp"
#include "support/process_stat.hpp"

namespace quib::platform {
namespace {

constexpr std::string_view kFolderPrefix = "quib-tray-";

// The launcher a folder named "quib-tray-PID-START-XXXXXX" belongs to; nothing for other names.
std::optional<std::pair<pid_t, std::uint64_t>> owner_of(std::string_view name) {
    if (!name.starts_with(kFolderPrefix)) return std::nullopt;
    name.remove_prefix(kFolderPrefix.size());
    pid_t pid = 0;
    std::uint64_t start = 0;
    // For "quib-tray-41-900-Ab12Cd", parsing stops at the dash after 41, then at the one after
    // 900. The end is tested before the dash is read, since the view's end must not be
    // dereferenced.
    auto [after_pid, e1] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (e1 != std::errc() || after_pid == name.data() + name.size() || *after_pid != '-') return std::nullopt;
    const char* start_at = after_pid + 1;
    auto [after_start, e2] = std::from_chars(start_at, name.data() + name.size(), start);
    // A signed pid also parses with a minus sign, so zero and negative ids are turned away here.
    if (e2 != std::errc() || after_start == name.data() + name.size() || *after_start != '-' || pid <= 0)
        return std::nullopt;
    return std::pair{pid, start};
}

}  // namespace

void TrayIconFile::remove_abandoned(const std::filesystem::path& parent) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        const auto name = entry.path().filename().string();
        const auto owner = owner_of(name);
        if (!owner) continue;
        // A later process may reuse the id, so the owner counts as running only if the start time
        // matches too.
        if (const auto stat = support::read_process_stat(owner->first); stat && stat->start == owner->second) continue;
        struct stat folder {};
        // lstat does not follow links, so a symbolic link with a matching name is passed over.
        if (::lstat(entry.path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::getuid())
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

std::expected<TrayIconFile, std::string> TrayIconFile::write(const std::filesystem::path& parent,
                                                             const RgbaImage& image) {
    auto pixbuf = pixbuf_from_rgba(image);
    if (!pixbuf) return std::unexpected(std::string("the picture is not a whole image"));
    static std::once_flag swept;
    // This comes after the image check, so a broken picture does not use up the one sweep.
    std::call_once(swept, [&] { remove_abandoned(parent); });
    const auto self = support::read_process_stat(::getpid());
    if (!self) return std::unexpected(std::string("no folder for the tray icon"));
    std::string pattern = (parent / (std::string(kFolderPrefix) + std::to_string(::getpid()) + "-" +
                                     std::to_string(self->start) + "-XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700 under a name nobody could have taken beforehand.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("no folder for the tray icon"));
    // mkdtemp has put the real name into the pattern. From here the object owns the folder, so a
    // failed save removes it on return.
    TrayIconFile file(pattern, std::filesystem::path(pattern) / "tray.png");
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), file.file_.c_str(), "png", &error, nullptr)) {
        std::string message = error ? error->message : "the tray icon could not be written";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    return file;
}

TrayIconFile::TrayIconFile(std::filesystem::path folder, std::filesystem::path file)
    : folder_(std::move(folder)), file_(std::move(file)) {}

// The source is left with empty paths, which makes its destructor do nothing.
TrayIconFile::TrayIconFile(TrayIconFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})) {}

TrayIconFile& TrayIconFile::operator=(TrayIconFile&& other) noexcept {
    if (this != &other) {
        remove();
        folder_ = std::exchange(other.folder_, {});
        file_ = std::exchange(other.file_, {});
    }
    return *this;
}

TrayIconFile::~TrayIconFile() { remove(); }

void TrayIconFile::remove() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
    file_.clear();
}

}  // namespace quib::platform
