/*
 * Builds release archives in memory with libarchive and can place their bytes in an unnamed
 * temporary file. Callers describe the contents as a list of ArchiveEntry values, mostly through
 * the small helpers, and pass it to make_archive, which writes the entries in the order given. Its
 * result can go to bytes_file when a descriptor is needed. Names and link targets are passed on
 * unchanged, so a test can also describe unusual archives.
 */
#pragma once
// Release archives made in the test, entry by entry, as a gzip-compressed pax tar file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/unique_fd.hpp"

namespace quib::test {

// The helpers fill this by position, so the order of the fields matters. HardLink and Fifo have no
// helper and are set up directly.
struct ArchiveEntry {
    enum class Kind { File, Folder, Link, HardLink, Fifo, Sparse };
    std::string path;
    Kind kind = Kind::File;
    std::string data;        // a file's bytes, or a link's target
    unsigned mode = 0644;
    std::int64_t sparse_size = 0;   // a sparse file's size: all of it a hole but its last byte
};

inline ArchiveEntry file(std::string path, std::string data, unsigned mode = 0644) {
    return {std::move(path), ArchiveEntry::Kind::File, std::move(data), mode};
}
// A file that says it is `size` bytes long while the archive carries one byte of it.
inline ArchiveEntry sparse_file(std::string path, std::int64_t size) {
    // The size must be at least 1, since the single data byte is placed at size - 1.
    ArchiveEntry entry{std::move(path), ArchiveEntry::Kind::Sparse, "x", 0644};
    entry.sparse_size = size;
    return entry;
}
inline ArchiveEntry folder(std::string path) { return {std::move(path), ArchiveEntry::Kind::Folder, "", 0755}; }
inline ArchiveEntry link(std::string path, std::string target) {
    return {std::move(path), ArchiveEntry::Kind::Link, std::move(target), 0777};
}

// The archive's bytes.
inline std::string make_archive(const std::vector<ArchiveEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // A fixed 64 MiB that has to hold the finished compressed archive, because libarchive does not
    // enlarge it.
    std::vector<char> buffer(64 << 20);
    std::size_t used = 0;
    archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case ArchiveEntry::Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ArchiveEntry::Kind::Link:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.data.c_str());
                break;
            case ArchiveEntry::Kind::HardLink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.data.c_str());
                break;
            case ArchiveEntry::Kind::Sparse:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, item.sparse_size);
                // Marks one byte as data and what precedes it as a hole: for a size of 10, the
                // data is at offset 9 and bytes 0 to 8 take no room in the archive.
                archive_entry_sparse_add_entry(entry, item.sparse_size - 1, 1);
                break;
            case ArchiveEntry::Kind::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(writer, entry);
        // For both kinds of link, data holds the target and was already used in the header, so it
        // must not be written as content.
        if (item.kind == ArchiveEntry::Kind::File || item.kind == ArchiveEntry::Kind::Sparse)
            archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and writes the end of the archive, so `used` is final only
    // after this.
    archive_write_close(writer);
    archive_write_free(writer);
    return std::string(buffer.data(), used);
}

// `bytes` in a file of their own, opened for reading.
inline support::UniqueFd bytes_file(const std::filesystem::path& folder, const std::string& bytes) {
    static int count = 0;
    const auto path = folder / ("archive-" + std::to_string(count++));
    support::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    (void)!::write(fd.get(), bytes.data(), bytes.size());
    ::unlink(path.c_str());
    // The name is already gone, so the file lives only as long as this descriptor. Its offset is
    // left behind the bytes just written.
    return fd;
}

}  // namespace quib::test
