#include "platform/tray_icon_file.hpp"

#include <cstdlib>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtk_app.hpp"

namespace quib::platform {

std::expected<TrayIconFile, std::string> TrayIconFile::write(const std::filesystem::path& parent,
                                                             const RgbaImage& image) {
    auto pixbuf = pixbuf_from_rgba(image);
    if (!pixbuf) return std::unexpected(std::string("the picture is not a whole image"));
    std::string pattern = (parent / "quib-tray-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700 under a name nobody could have taken beforehand.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("no folder for the tray icon"));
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
