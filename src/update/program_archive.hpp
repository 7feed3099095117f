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
//
// What an archive unpacks to has a cap: a few megabytes of gzip can stand for gigabytes of zeros. The
// cap is four times the largest download the launcher takes (512 MiB), room for any program folder a
// release can hold. Every file counts with its size and every entry with one 4 KiB block (what it
// takes on disk at the least, so a flood of empty files counts too). An archive that goes past it is
// refused as soon as that is known, before the entry that would pass it is written.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quib::update {

// The program folder's name inside the archive, and the program's name inside that folder.
inline constexpr std::string_view kProgramFolder = "kemroapp-quib-launcher";
inline constexpr std::string_view kProgramName = "kemroapp-quib-launcher";

inline constexpr std::uint64_t kUnpackCap = 2ull << 30;
inline constexpr std::uint64_t kEntryCost = 4096;

// Unpacks the archive read from `archive_fd` (from its start) into the folder `folder_fd`. On a
// failure the folder may hold part of the archive: the caller removes it.
std::expected<void, std::string> unpack_program_archive(int archive_fd, int folder_fd,
                                                        std::uint64_t cap = kUnpackCap);

}  // namespace quib::update
