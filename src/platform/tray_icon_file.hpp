#pragma once
// The tray icon's picture as a file: the desktop's tray protocol names an icon by a file path, not by
// its pixels. The file lives in a folder of our own that only this user can read, made for this
// process and removed with everything in it when the file's owner goes. The folder's name carries
// the process's id and start time, so that a launcher that was killed before it could remove its
// folder is known for gone, and the next launcher removes what it left.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/context.hpp"

namespace quib::platform {

class TrayIconFile {
public:
    // Writes `image` as a PNG into a fresh folder under `parent` (mode 0700). The first write of a
    // process removes the folders under `parent` that launchers which no longer run left behind.
    static std::expected<TrayIconFile, std::string> write(const std::filesystem::path& parent, const RgbaImage& image);

    TrayIconFile(TrayIconFile&& other) noexcept;
    TrayIconFile& operator=(TrayIconFile&& other) noexcept;
    TrayIconFile(const TrayIconFile&) = delete;
    TrayIconFile& operator=(const TrayIconFile&) = delete;
    ~TrayIconFile();

    const std::filesystem::path& path() const { return file_; }

    // Removes every picture folder under `parent` whose name says it is this user's launcher's and
    // whose launcher no longer runs (no process of this user has that id and start time). Folders
    // of a launcher that runs, and any whose name says nothing of its launcher, are left alone.
    static void remove_abandoned(const std::filesystem::path& parent);

private:
    TrayIconFile(std::filesystem::path folder, std::filesystem::path file);
    void remove();

    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace quib::platform
