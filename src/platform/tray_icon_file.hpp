#pragma once
// The tray icon's picture as a file: the desktop's tray protocol names an icon by a file path, not by
// its pixels. The file lives in a folder of our own that only this user can read, made for this
// process and removed with everything in it when the file's owner goes.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/context.hpp"

namespace quib::platform {

class TrayIconFile {
public:
    // Writes `image` as a PNG into a fresh folder under `parent` (mode 0700).
    static std::expected<TrayIconFile, std::string> write(const std::filesystem::path& parent, const RgbaImage& image);

    TrayIconFile(TrayIconFile&& other) noexcept;
    TrayIconFile& operator=(TrayIconFile&& other) noexcept;
    TrayIconFile(const TrayIconFile&) = delete;
    TrayIconFile& operator=(const TrayIconFile&) = delete;
    ~TrayIconFile();

    const std::filesystem::path& path() const { return file_; }

private:
    TrayIconFile(std::filesystem::path folder, std::filesystem::path file);
    void remove();

    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace quib::platform
