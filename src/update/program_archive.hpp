#pragma once
// Unpacking a release archive: a tar file (gzip, xz or zstd compressed, or not at all) whose every
// entry lies in the folder "kemroapp-quib-launcher/", the program folder of the release. Its
// contents are unpacked into a folder that the caller has just made and that nobody else writes to.
//
// Refused, each with words that name the entry: an absolute path, a ".." anywhere, an entry outside
// the program folder, an entry that would go through a link or put a file where a folder must go, a
// path given twice, hard links, devices, pipes and other special files, and links that lead out of
// the folder or to nothing. Set-user and set-group bits are dropped. An archive without the launcher
// program itself ("kemroapp-quib-launcher/kemroapp-quib-launcher", an executable file) is refused.

#include <expected>
#include <string>
#include <string_view>

namespace quib::update {

// The program folder's name inside the archive, and the program's name inside that folder.
inline constexpr std::string_view kProgramFolder = "kemroapp-quib-launcher";
inline constexpr std::string_view kProgramName = "kemroapp-quib-launcher";

// Unpacks the archive read from `archive_fd` (from its start) into the folder `folder_fd`. On a
// failure the folder may hold part of the archive: the caller removes it.
std::expected<void, std::string> unpack_program_archive(int archive_fd, int folder_fd);

}  // namespace quib::update
