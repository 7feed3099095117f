/*
 * Runs the file helpers on real files in a temporary folder: atomic writes, the clearing of
 * leftover temporary files, and reads of a whole file or a piece. The writer's tests look at
 * content, mode and links, and count folder entries to show that no temporary file stays behind.
 * The name check and the cleanup belong together, since the stale files removed all bear names of
 * the shape that is_temporary_file_name accepts. Each test makes its own folder, so none relies on
 * what another left.
 */
#include "support/files.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../common/temp_folder.hpp"

namespace quib::support {
namespace {

namespace fs = std::filesystem;

// Follows links, so a link reports its target's mode. The mask drops the file type and keeps the
// permission and special bits. A failed stat gives 0, which equals none of the modes expected
// below.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Counts hidden names too, so a leftover temporary file would raise the number. Subfolders are not
// entered, and a link counts as one entry.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicWriter, ReplacedFileKeepsItsPermissions) {
    test::TempFolder dir;
    const auto file = dir / "launcher.json";
    for (const unsigned mode : {0600u, 0640u, 0604u}) {
        test::write_text(file, "old");
        // chmod ignores the umask, so the file has exactly this mode before it is replaced.
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(write_file_atomically(file, "new"));
        EXPECT_EQ(mode_of(file), mode);
        EXPECT_EQ(test::read_text(file), "new");
    }
    // A new file gets the mode asked for, before the umask.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(write_file_atomically(dir / "fresh.json", "x", 0664));
    ::umask(mask);
    // A umask of 022 takes the write bit from group and others, which turns 0664 into 0644.
    EXPECT_EQ(mode_of(dir / "fresh.json"), 0644u);
}

TEST(AtomicWriter, LinkIsWrittenThroughToItsTarget) {
    test::TempFolder dir;
    fs::create_directories(dir / "elsewhere");
    test::write_text(dir / "elsewhere" / "frames.json", "old");
    ASSERT_EQ(::chmod((dir / "elsewhere" / "frames.json").c_str(), 0600), 0);
    fs::create_directories(dir / "settings");
    // A relative link to a link with an absolute target: the chain is followed to its end.
    fs::create_symlink(dir / "elsewhere" / "frames.json", dir / "elsewhere" / "second-link");
    // A relative target is resolved from the folder that holds the link, here settings, and not
    // from the working directory.
    fs::create_symlink("../elsewhere/second-link", dir / "settings" / "windows.json");

    ASSERT_TRUE(write_file_atomically(dir / "settings" / "windows.json", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "settings" / "windows.json"));
    EXPECT_TRUE(fs::is_symlink(dir / "elsewhere" / "second-link"));
    EXPECT_EQ(test::read_text(dir / "elsewhere" / "frames.json"), "new");
    EXPECT_EQ(mode_of(dir / "elsewhere" / "frames.json"), 0600u);
    // Only the link is in settings, and only frames.json and second-link are in elsewhere, so
    // neither folder kept a temporary file.
    EXPECT_EQ(entries_in(dir / "settings"), 1u);
    EXPECT_EQ(entries_in(dir / "elsewhere"), 2u);

    // A link whose target does not exist yet: the target is made, the link stays.
    fs::create_symlink("made-later.json", dir / "settings" / "launcher.json");
    ASSERT_TRUE(write_file_atomically(dir / "settings" / "launcher.json", "made"));
    EXPECT_TRUE(fs::is_symlink(dir / "settings" / "launcher.json"));
    EXPECT_EQ(test::read_text(dir / "settings" / "made-later.json"), "made");

    // A loop of links is an error, and nothing is left behind.
    fs::create_symlink("loop-b", dir / "settings" / "loop-a");
    fs::create_symlink("loop-a", dir / "settings" / "loop-b");
    EXPECT_FALSE(write_file_atomically(dir / "settings" / "loop-a", "x"));
    // The five are windows.json, launcher.json, made-later.json and the two loop links.
    EXPECT_EQ(entries_in(dir / "settings"), 5u);
}

TEST(AtomicWriter, TemporaryNamesAreRecognised) {
    for (const char* ours : {".launcher.json.tmp-0", ".windows.json.tmp-1099511627775", ".x.tmp-12"}) {
        EXPECT_TRUE(is_temporary_file_name(ours)) << ours;
    }
    // The accepted shape is a dot, a name of at least one character, ".tmp-" and then digits to
    // the end. "..tmp-12" fails because nothing stands between the first dot and ".tmp-".
    for (const char* other : {"launcher.json", "launcher.json.tmp-12", "..tmp-12", ".tmp-12", ".x.tmp-", ".x.tmp-12a",
                              ".x.tmp-1 ", ".x.TMP-12", ".x.tmp-+1"}) {
        EXPECT_FALSE(is_temporary_file_name(other)) << other;
    }
}

TEST(AtomicWriter, StaleTemporaryFilesOfOursAreRemovedAndNothingElse) {
    test::TempFolder dir;
    // Ages are set by hand around this moment, so the test needs no waiting: a time before it
    // marks a leftover, a time after it a file still in use.
    const auto start = fs::file_time_type::clock::now();
    const auto before = start - std::chrono::minutes(5);
    const auto set_age = [&](const fs::path& path, fs::file_time_type when) { fs::last_write_time(path, when); };

    const char* const stale[] = {".launcher.json.tmp-123", ".windows.json.tmp-9", ".settings.json.tmp-77"};
    for (const char* name : stale) {
        test::write_text(dir / name, "{");
        set_age(dir / name, before);
    }
    // Still being written by a launcher that runs now.
    test::write_text(dir / ".launcher.json.tmp-456", "{");
    set_age(dir / ".launcher.json.tmp-456", start + std::chrono::seconds(1));
    // Not ours, however old.
    const char* const kept[] = {"launcher.json", "notes.tmp-1", ".notes.tmp-1a", "quib-token"};
    for (const char* name : kept) {
        test::write_text(dir / name, "x");
        set_age(dir / name, before);
    }
    fs::create_directory(dir / ".folder.tmp-5");
    test::write_text(dir / "target", "x");
    fs::create_symlink(dir / "target", dir / ".link.json.tmp-6");
    // A time read through the link is the target's, so an old target would make the link look
    // stale to a cleanup that followed it.
    set_age(dir / "target", before);

    remove_stale_temporary_files(dir.path(), start);
    // symlink_status looks at the entry itself, so even a link with no target would count as still
    // there.
    for (const char* name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(dir / ".launcher.json.tmp-456"));
    EXPECT_TRUE(fs::is_directory(dir / ".folder.tmp-5"));
    EXPECT_TRUE(fs::is_symlink(dir / ".link.json.tmp-6"));
    EXPECT_TRUE(fs::exists(dir / "target"));

    remove_stale_temporary_files(dir / "missing", start);   // silent
}

TEST(FileReads, WholeFileSaysWhyNot) {
    test::TempFolder dir;
    test::write_text(dir / "small", "12345");
    // The limit is inclusive: five bytes pass with a limit of 5 and are too large for 4.
    EXPECT_EQ(read_whole_file(dir / "small", 5).value(), "12345");
    EXPECT_EQ(read_whole_file(dir / "small", 4).error(), ReadFault::too_large);
    EXPECT_EQ(read_whole_file(dir / "none").error(), ReadFault::missing);
    // "small" is a plain file, so nothing can exist below it, and that counts as missing. A folder
    // does exist but cannot be read as a file, so it gives failed.
    EXPECT_EQ(read_whole_file(dir / "small" / "below").error(), ReadFault::missing);
    EXPECT_EQ(read_whole_file(dir.path()).error(), ReadFault::failed);
}

TEST(FileReads, PiecesAtAnOffset) {
    test::TempFolder dir;
    test::write_text(dir / "log", "0123456789");
    auto file = open_for_reading(dir / "log");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 10u);
    std::string piece = "old";
    // The piece is replaced, not appended to, so "old" disappears. Offset 6 plus 4 bytes ends
    // exactly at size 10, while 8 plus 3 below would need an eleventh byte.
    ASSERT_TRUE(read_at(file->fd.get(), 6, 4, piece));
    EXPECT_EQ(piece, "6789");
    ASSERT_TRUE(read_at(file->fd.get(), 0, 0, piece));
    EXPECT_EQ(piece, "");
    EXPECT_FALSE(read_at(file->fd.get(), 8, 3, piece));   // past the end: the file was cut short
    EXPECT_EQ(open_for_reading(dir / "none").error(), ReadFault::missing);
    EXPECT_EQ(open_for_reading(dir.path()).error(), ReadFault::failed);
}

}  // namespace
}  // namespace quib::support
