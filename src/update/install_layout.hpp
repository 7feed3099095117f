#pragma once
// The install layout the launcher updates itself in:
//   ${XDG_DATA_HOME:-$HOME/.local/share}/kemroapp-quib/<version>/   one program folder per version
//   ${XDG_DATA_HOME:-$HOME/.local/share}/kemroapp-quib/current      a link to the version in use
// (~/.local/bin/kemroapp-quib-launcher and the desktop entry go through `current`, so they follow it.)
//
// A new version goes into a fresh folder made beside the others, is unpacked there, takes the
// name of its version in one rename, and then `current` is replaced by a link to it in one rename.
// Every failure on the way puts back what was there and removes what was made, so the running
// version and the install stay exactly as they were. A new version whose program then cannot start
// is taken back the same way (undo_install): a folder of the same version that the new one replaced
// is kept aside until the new version has taken over (finish_install), so taking it back restores
// that folder too.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quib::update {

inline constexpr std::string_view kLayoutFolder = "kemroapp-quib";
inline constexpr std::string_view kCurrentLink = "current";

struct InstallLayout {
    std::filesystem::path root;   // .../kemroapp-quib
};

// The layout's folder for these environment values: XDG_DATA_HOME when it is an absolute path,
// else HOME/.local/share; nothing when neither gives one.
std::optional<std::filesystem::path> layout_root(const std::optional<std::string>& xdg_data_home,
                                                 const std::optional<std::string>& home);

// The layout that `program` (the running program's real path) was installed in: its folder must be
// a version folder right inside `root`. Otherwise the launcher was not installed this way (it runs
// from a build folder, say) and cannot replace itself.
std::expected<InstallLayout, std::string> find_install_layout(const std::filesystem::path& program,
                                                              const std::optional<std::filesystem::path>& root);

// The same for this process (/proc/self/exe, XDG_DATA_HOME, HOME).
std::expected<InstallLayout, std::string> find_install_layout();

// A version put in place and made current, with what `current` named before (nothing when there
// was no `current`).
struct InstalledVersion {
    std::string version;
    std::filesystem::path program;
    std::optional<std::string> previous;
    // The folder of the same version that was there before, kept aside under this name inside the
    // layout until finish_install or undo_install.
    std::optional<std::string> replaced;
};

// Unpacks the archive `archive_fd` into the layout as `version` and points `current` at it. The
// archive must already be verified. Nothing is unpacked past `unpack_cap` bytes (see
// program_archive.hpp).
std::expected<InstalledVersion, std::string> install_version(const InstallLayout& layout, std::string_view version,
                                                             int archive_fd);
std::expected<InstalledVersion, std::string> install_version(const InstallLayout& layout, std::string_view version,
                                                             int archive_fd, std::uint64_t unpack_cap);

// Takes an install back when its program could not start: `current` names what it named before
// (or is removed, when there was none) in one rename, and the new version's folder goes; a folder
// it replaced takes its place again.
std::expected<void, std::string> undo_install(const InstallLayout& layout, const InstalledVersion& installed);

// The new version has taken over: the folder it replaced, if any, goes.
void finish_install(const InstallLayout& layout, const InstalledVersion& installed);

}  // namespace quib::update
