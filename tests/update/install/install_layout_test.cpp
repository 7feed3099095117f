/*
 * Builds small program archives, installs them into a throwaway layout and compares the whole tree
 * before and after, so a success and a refusal are both checked down to single files and links.
 * The fixture starts with version 0.1.5 on disk and `current` linked to it; a test then gives
 * install_version an archive and gets back an InstalledVersion or an error in words. That
 * InstalledVersion is what finish_install and undo_install work from, so tests that go on to
 * either keep it. Later tests cover the size cap, starting the new program with a fall back to the
 * old one, and finding the layout a program belongs to.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "../../common/temp_folder.hpp"
#include "archive_maker.hpp"
#include "update/install_layout.hpp"
#include "update/program_archive.hpp"
#include "update/updater.hpp"

namespace {

using namespace quib::test;
using quib::update::InstallLayout;
using quib::update::install_version;
using quib::update::InstalledVersion;

// Ends in a slash so that entry paths can be built by plain joining. The install drops this top
// folder: the entry for `tool` below it ends up as 0.1.6/tool.
const std::string kTop = "kemroapp-quib-launcher/";

// Keeps only the program path or the error. Tests that need `previous`, or that finish or undo the
// install, call install_version themselves.
std::expected<std::filesystem::path, std::string> program_of(const std::expected<InstalledVersion, std::string>& installed) {
    if (!installed) return std::unexpected(installed.error());
    return installed->program;
}

// An archive that must be accepted, with awkward but legal entries: no entry for runtime,
// runtime/bin or icons, so these parents have to be made on the way; links to a file, to a folder
// and through `..` to a place still inside; a set-user mode; and one path that starts with "./".
std::vector<ArchiveEntry> good_program() {
    return {
        folder("kemroapp-quib-launcher"),
        file(kTop + "kemroapp-quib-launcher", "#!/bin/sh\necho new\n", 0755),
        file(kTop + "runtime/bin/python3.11", "python", 0755),
        link(kTop + "runtime/bin/python3", "python3.11"),
        folder(kTop + "runtime/lib"),
        file(kTop + "runtime/lib/site.py", "# site\n"),
        link(kTop + "runtime/lib64", "lib"),
        link(kTop + "runtime/bin/site-link", "../lib/site.py"),
        file(kTop + "tool", "set-user bit dropped", 04755),
        file("./" + kTop + "icons/32x32.png", "png"),
    };
}

// Everything under `root`: each path with its kind and its content or link target.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    // The map sorts by path, so two snapshots compare equal whatever order the file system lists
    // its entries in. Modes are not recorded, which is why the tests that care about them call
    // stat.
    std::map<std::string, std::string> seen;
    // The iterator does not step into links to folders by default, so `current` gives one entry
    // and the version behind it is not listed a second time.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        // Worked out from the text of the path alone. std::filesystem::relative would resolve
        // links first and list `current` under the name of the version it points to.
        const auto name = it->path().lexically_relative(root).string();
        // Has to come before the folder test: is_directory follows links, so `current` would
        // otherwise be recorded as a folder and a changed target would go unnoticed.
        if (it->is_symlink()) {
            seen[name] = "link " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            seen[name] = "folder";
        } else {
            seen[name] = "file " + read_text(it->path());
        }
    }
    return seen;
}

// Each test gets a fresh layout with 0.1.5 in use. Archives are made in folder_ itself, one level
// above root_, so they do not show in a snapshot of root_.
class InstallLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.path() / "kemroapp-quib";
        write_text(root_ / "0.1.5" / "kemroapp-quib-launcher", "old program");
        // The target is relative and is resolved from root_, so the link reads as the bare version
        // name. The tests compare it with "0.1.6" in the same form.
        std::filesystem::create_directory_symlink("0.1.5", root_ / "current");
    }
    std::expected<std::filesystem::path, std::string> install(const std::vector<ArchiveEntry>& entries,
                                                              const std::string& version = "0.1.6") {
        // The owner stays in a local variable because install_version is only lent what get()
        // returns, and that has to last until the call is over.
        auto archive = bytes_file(folder_.path(), make_archive(entries));
        return program_of(install_version(InstallLayout{root_}, version, archive.get()));
    }
    TempFolder folder_;
    std::filesystem::path root_;
};

TEST_F(InstallLayoutTest, ANewVersionGetsAFolderOfItsOwnAndBecomesCurrent) {
    // Stands for the remains of an interrupted install. The next install has to sweep it away: the
    // expected tree further down has no entry for it.
    write_text(root_ / ".incoming-left" / "half", "from a launcher that stopped half way");
    const auto program = install(good_program());
    // The macro evaluates the words after << only when the check fails, so error() is not called
    // on a result that holds a value.
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(*program, root_ / "0.1.6" / "kemroapp-quib-launcher");
    EXPECT_EQ(std::filesystem::read_symlink(root_ / "current"), "0.1.6");

    // The whole tree is compared, not just the files of interest, so a leftover working folder or
    // an unexpected extra file fails the test as surely as a missing one.
    const auto seen = snapshot(root_);
    const std::map<std::string, std::string> expected = {
        {"0.1.5", "folder"},
        {"0.1.5/kemroapp-quib-launcher", "file old program"},
        {"current", "link 0.1.6"},
        {"0.1.6", "folder"},
        {"0.1.6/kemroapp-quib-launcher", "file #!/bin/sh\necho new\n"},
        {"0.1.6/runtime", "folder"},
        {"0.1.6/runtime/bin", "folder"},
        {"0.1.6/runtime/bin/python3.11", "file python"},
        {"0.1.6/runtime/bin/python3", "link python3.11"},
        {"0.1.6/runtime/bin/site-link", "link ../lib/site.py"},
        {"0.1.6/runtime/lib", "folder"},
        {"0.1.6/runtime/lib/site.py", "file # site\n"},
        {"0.1.6/runtime/lib64", "link lib"},
        {"0.1.6/tool", "file set-user bit dropped"},
        {"0.1.6/icons", "folder"},
        {"0.1.6/icons/32x32.png", "file png"},
    };
    EXPECT_EQ(seen, expected);
    struct stat info {};
    ASSERT_EQ(::stat((root_ / "0.1.6" / "kemroapp-quib-launcher").c_str(), &info), 0);
    // The mask 07777 takes in the set-user, set-group and sticky bits along with the permissions,
    // so a special bit that survived would show here.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((root_ / "0.1.6" / "tool").c_str(), &info), 0);
    // The archive gives this file 04755. With the mask 07777 a kept set-user bit would read 04755,
    // so 0755 proves that it was dropped and the rest of the mode was not.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((root_ / "0.1.6").c_str(), &info), 0);
    // The version folder must be open to reading by others, not private as a temporary folder
    // often is. The narrower mask leaves out the special bits, since a folder can inherit a
    // set-group bit from its parent.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(InstallLayoutTest, AnEarlierFolderOfTheSameVersionIsReplacedWhole) {
    // A file the new archive does not hold: it would survive if the new files were merely written
    // over the old folder.
    write_text(root_ / "0.1.6" / "stale.txt", "from an earlier install");
    auto archive = bytes_file(folder_.path(), make_archive(good_program()));
    const auto installed = install_version(InstallLayout{root_}, "0.1.6", archive.get());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_FALSE(std::filesystem::exists(root_ / "0.1.6" / "stale.txt"));
    // exists follows links, so this also proves that lib, the target of lib64, was unpacked next
    // to it.
    EXPECT_TRUE(std::filesystem::exists(root_ / "0.1.6" / "runtime" / "lib64"));
    // Once the new version has taken over, nothing of the earlier folder is left.
    quib::update::finish_install(InstallLayout{root_}, *installed);
    // Names that start with a dot are the install's working folders. Until finish_install runs,
    // the earlier 0.1.6 has to be kept somewhere, because undo_install must still be able to bring
    // it back.
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST_F(InstallLayoutTest, TakingBackAReinstallOfAVersionRestoresItsEarlierFolder) {
    // Both the version in use and another one on the disk: either may be installed again, and
    // either way taking the install back leaves the layout exactly as it was, `current` working.
    write_text(root_ / "0.1.6" / "kemroapp-quib-launcher", "the 0.1.6 that was there");
    // In the first round the folder being replaced is the one `current` points to; in the second
    // it is not in use, and `current` has to go back from 0.1.6 to 0.1.5.
    for (const std::string version : {"0.1.5", "0.1.6"}) {
        const auto before = snapshot(root_);
        auto archive = bytes_file(folder_.path(), make_archive(good_program()));
        const auto installed = install_version(InstallLayout{root_}, version, archive.get());
        ASSERT_TRUE(installed) << installed.error();
        // Shows that the new program really was in place, so the equal snapshots afterwards come
        // from the undo and not from an install that did nothing.
        EXPECT_EQ(read_text(root_ / version / "kemroapp-quib-launcher"), "#!/bin/sh\necho new\n");
        ASSERT_TRUE(quib::update::undo_install(InstallLayout{root_}, *installed)) << version;
        EXPECT_EQ(snapshot(root_), before) << version;
    }
    // Reads through the link, so it fails if `current` dangles even though its text is right.
    EXPECT_EQ(read_text(root_ / "current" / "kemroapp-quib-launcher"), "old program");
}

TEST_F(InstallLayoutTest, EveryRefusalLeavesTheInstallAsItWas) {
    // Puts a folder in the place the install wants. A refusal must not cost the user this earlier
    // copy, and the snapshots would show it if it did.
    write_text(root_ / "0.1.6" / "kept.txt", "an earlier 0.1.6, not in use");
    // Extra entries go after the good ones. The rows for a repeated path, a folder over a file and
    // a file through a link rely on this, since they clash with something that came earlier in the
    // archive.
    auto with = [](std::vector<ArchiveEntry> extra) {
        auto entries = good_program();
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    auto without_program = good_program();
    std::erase_if(without_program, [](const ArchiveEntry& e) { return e.path == kTop + "kemroapp-quib-launcher"; });
    auto program_not_executable = good_program();
    for (auto& e : program_not_executable) {
        // No execute bit for anyone. The file is there under the right name, yet the refusal is
        // the same as when it is absent.
        if (e.path == kTop + "kemroapp-quib-launcher") e.mode = 0644;
    }
    ArchiveEntry hard = file(kTop + "hard", "");
    // Turns a plain file entry into a hard link, with the link's target in `data`. The target
    // exists in the archive, so the entry is refused for its kind and not for a missing target.
    hard.kind = ArchiveEntry::Kind::HardLink;
    hard.data = kTop + "tool";
    ArchiveEntry fifo = file(kTop + "pipe", "");
    fifo.kind = ArchiveEntry::Kind::Fifo;
    // Big enough that the first entries are read before the cut shows.
    std::string noise(1 << 20, '\0');
    unsigned seed = 1;
    // A simple generator with a fixed seed gives the same varied bytes in each run. Unsigned
    // arithmetic wraps, so the overflow is well defined. The shift takes higher bits because the
    // low ones repeat quickly: from seed 1 the first state is 1103527590, shifted 16838, and the
    // byte kept is 198.
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    const std::string archive_words = make_archive(with({file(kTop + "noise", noise)}));

    // `refusal` is the full message, including the path as the archive spells it, so a row also
    // proves that the right entry was blamed.
    struct Row {
        const char* what;
        std::vector<ArchiveEntry> entries;
        std::string refusal;
    };
    // A path with ".." is refused even when it would stay inside, while a link is judged by where
    // it leads. For runtime/out the target "../../../outside" climbs from runtime to the program
    // folder, then to its parent, then one further. The good archive's "../lib/site.py" climbs
    // only to runtime and is allowed.
    const Row rows[] = {
        {"an absolute path", with({file("/tmp/quib-test-absolute", "x")}),
         "the archive has an absolute path: /tmp/quib-test-absolute"},
        {"a ..", with({file(kTop + "../../escaped.txt", "x")}),
         "the archive has a path with \"..\": kemroapp-quib-launcher/../../escaped.txt"},
        {"a .. that stays inside", with({file(kTop + "runtime/../x", "x")}),
         "the archive has a path with \"..\": kemroapp-quib-launcher/runtime/../x"},
        {"an entry beside the program folder", with({file("README", "x")}),
         "the archive has an entry outside the program folder: README"},
        {"a link to an absolute path", with({link(kTop + "passwd", "/etc/passwd")}),
         "the archive has a link that leads out of it: kemroapp-quib-launcher/passwd"},
        {"a link out of the folder", with({link(kTop + "runtime/out", "../../../outside")}),
         "the archive has a link that leads out of it or to nothing: kemroapp-quib-launcher/runtime/out"},
        {"a link out through another link", with({link(kTop + "here", "."), link(kTop + "out", "here/../..")}),
         "the archive has a link that leads out of it or to nothing: kemroapp-quib-launcher/out"},
        {"a link to nothing", with({link(kTop + "dangling", "missing")}),
         "the archive has a link that leads out of it or to nothing: kemroapp-quib-launcher/dangling"},
        {"a file where a folder must go", with({file(kTop + "data", "a file"), file(kTop + "data/inside.txt", "x")}),
         "the archive has a file where a folder must go: kemroapp-quib-launcher/data/inside.txt"},
        {"a file through a link", with({file(kTop + "runtime/lib64/sneaky.py", "x")}),
         "the archive has a file where a folder must go: kemroapp-quib-launcher/runtime/lib64/sneaky.py"},
        {"a folder over a file", with({folder(kTop + "tool")}),
         "the archive has a file where a folder must go: kemroapp-quib-launcher/tool"},
        {"a path given twice", with({file(kTop + "tool", "again")}),
         "the archive holds a path twice: kemroapp-quib-launcher/tool"},
        {"a hard link", with({hard}), "the archive has a hard link: kemroapp-quib-launcher/hard"},
        {"a pipe", with({fifo}),
         "the archive has an entry that is neither a file, a folder nor a link: kemroapp-quib-launcher/pipe"},
        {"no program", without_program, "the archive holds no launcher program"},
        {"a program that cannot run", program_not_executable, "the archive holds no launcher program"},
        {"a program folder that is a file", {file("kemroapp-quib-launcher", "x")},
         "the archive's program folder is not a folder"},
    };
    // Taken once for both tables: each refused install has to restore exactly this state, so it is
    // also the right starting point for the next row.
    const auto before = snapshot(root_);
    for (const auto& row : rows) {
        const auto program = install(row.entries);
        ASSERT_FALSE(program) << row.what;
        EXPECT_EQ(program.error(), row.refusal) << row.what;
        EXPECT_EQ(snapshot(root_), before) << row.what;
    }
    // This path lies outside root_, so no snapshot would show a file written there.
    EXPECT_FALSE(std::filesystem::exists("/tmp/quib-test-absolute"));

    // Here `refusal` is only the start of the message, because a damaged archive's error goes on
    // with details the test does not fix.
    struct Bytes {
        const char* what;
        std::string bytes;
        std::string refusal;
    };
    // The half archive still begins properly, so it is recognised and fails while being read. The
    // other two are not recognised as archives at all and get a different message.
    const Bytes damaged[] = {
        {"not an archive", "this is no archive at all, just words", "the update is not an archive the launcher can unpack"},
        {"an archive cut in half", archive_words.substr(0, archive_words.size() / 2), "the archive is damaged: "},
        {"nothing", "", "the update is not an archive the launcher can unpack"},
    };
    for (const auto& row : damaged) {
        auto archive = bytes_file(folder_.path(), row.bytes);
        const auto program = program_of(install_version(InstallLayout{root_}, "0.1.6", archive.get()));
        ASSERT_FALSE(program) << row.what;
        EXPECT_TRUE(program.error().starts_with(row.refusal)) << row.what << ": " << program.error();
        EXPECT_EQ(snapshot(root_), before) << row.what;
    }
}

TEST_F(InstallLayoutTest, ACurrentLinkThatCannotBeReplacedUndoesTheWholeInstall) {
    write_text(root_ / "0.1.6" / "kept.txt", "an earlier 0.1.6, not in use");
    // Removes the link itself, not the 0.1.5 folder it points to.
    std::filesystem::remove(root_ / "current");
    // Makes `current` a real folder with a file in it, which a link cannot be renamed over. The
    // archive itself is good, so the install gets as far as the switch of `current` before it
    // fails.
    write_text(root_ / "current" / "a folder", "where the link should be");
    const auto before = snapshot(root_);
    const auto program = install(good_program());
    ASSERT_FALSE(program);
    EXPECT_TRUE(program.error().starts_with("the new version could not be made current: ")) << program.error();
    // By this point the earlier 0.1.6 had to make way for the new one, so kept.txt is only here if
    // it was put back.
    EXPECT_EQ(snapshot(root_), before);

    // The second round has no earlier 0.1.6. Undoing then means removing the new folder and
    // leaving nothing in its place.
    std::filesystem::remove_all(root_ / "0.1.6");
    const auto fresh_before = snapshot(root_);
    EXPECT_FALSE(install(good_program()));
    EXPECT_EQ(snapshot(root_), fresh_before);
}

TEST_F(InstallLayoutTest, AVersionThatCannotNameAFolderIsRefused) {
    // Joined to the root, an empty name would mean the root itself and ".." its parent. A leading
    // dot belongs to the working folders, "a/b" would nest two levels, and "current" is the name
    // of the link.
    for (const char* version : {"", "..", ".hidden", "a/b", "current"}) {
        const auto program = install(good_program(), version);
        ASSERT_FALSE(program) << version;
        // The message ends with the version as given, so for the empty one it simply stops after
        // the colon and the space.
        EXPECT_EQ(program.error(), std::string("the version cannot name a folder: ") + version);
    }
}

TEST_F(InstallLayoutTest, WhatAnArchiveUnpacksToHasACap) {
    const auto before = snapshot(root_);
    constexpr std::uint64_t cap = 64 * 1024;
    auto with = [](std::vector<ArchiveEntry> extra) {
        auto entries = good_program();
        for (auto& entry : extra) entries.push_back(std::move(entry));
        return entries;
    };
    std::vector<ArchiveEntry> empty_files;
    // Each entry counts 4096 bytes whatever its size, so these sixteen come to 65536, the whole
    // cap, without holding a byte. The ten entries of the good program then take the archive past
    // it.
    for (int i = 0; i < 16; ++i) empty_files.push_back(file(kTop + "empty-" + std::to_string(i), ""));
    struct Row {
        const char* what;
        std::vector<ArchiveEntry> entries;
        std::uint64_t cap;
        bool fits;
    };
    // The one that fits comes last: it changes the layout.
    const Row rows[] = {
        {"a file past the cap", with({file(kTop + "big", std::string(cap, 'z'))}), cap, false},
        {"empty files past the cap", with(empty_files), cap, false},
        {"a sparse file that says it is larger", with({sparse_file(kTop + "sparse", cap)}), cap, false},
        {"a sparse file past the launcher's own cap", with({sparse_file(kTop + "sparse", quib::update::kUnpackCap)}),
         quib::update::kUnpackCap, false},
        {"everything within the cap", with({file(kTop + "small", std::string(1000, 'z'))}), cap, true},
    };
    // The size counts as declared: the sparse rows are refused for the length they state, although
    // their files hold little or no real data.
    for (const auto& row : rows) {
        auto archive = bytes_file(folder_.path(), make_archive(row.entries));
        const auto installed = install_version(InstallLayout{root_}, "0.1.6", archive.get(), row.cap);
        if (row.fits) {
            ASSERT_TRUE(installed) << row.what << ": " << installed.error();
            // Skips the snapshot check, since a successful install is meant to change the tree.
            continue;
        }
        ASSERT_FALSE(installed) << row.what;
        // The message gives the cap in the unit that suits it: 2147483648 bytes read as 2 GiB,
        // while the test's 65536 stay in bytes.
        const std::string words = row.cap == quib::update::kUnpackCap ? "the archive unpacks to more than 2 GiB"
                                                                      : "the archive unpacks to more than 65536 bytes";
        EXPECT_EQ(installed.error(), words) << row.what;
        EXPECT_EQ(snapshot(root_), before) << row.what;
    }
    // The ull suffix is needed: the product is 2147483648, one more than a 32-bit int can hold.
    EXPECT_EQ(quib::update::kUnpackCap, 4ull * 512 * 1024 * 1024) << "four times the download cap";
}

// The cap is what may be unpacked: an archive that comes to exactly the cap fits, one byte more does
// not. Each entry counts 4 KiB and each file its size besides.
TEST_F(InstallLayoutTest, AnArchiveOfExactlyTheCapFitsAndOneByteMoreDoesNot) {
    constexpr std::uint64_t cap = 64 * 1024;
    std::uint64_t program = 0;
    // Ten entries at 4096 bytes make 40960, and the five files add 19, 6, 7, 20 and 3 bytes, so
    // the good program costs 41015. Folders and links count only their 4096.
    for (const auto& entry : good_program()) program += 4096 + (entry.kind == ArchiveEntry::Kind::File ? entry.data.size() : 0);
    const std::uint64_t filler_cost = 4096;   // the filler's own entry, besides its bytes
    // The subtraction below is unsigned. If the good program outgrew the cap, it would wrap round
    // to a huge filler size instead of going negative.
    ASSERT_LT(program + filler_cost, cap);
    const auto before = snapshot(root_);
    // The one that fits comes last: it changes the layout.
    for (const std::uint64_t over : {1, 0}) {
        auto entries = good_program();
        // The filler gets what is left: 65536 - 41015 - 4096 = 20425 bytes, which meets the cap
        // exactly, or 20426 when `over` is 1.
        entries.push_back(file(kTop + "filler", std::string(cap - program - filler_cost + over, 'z')));
        auto archive = bytes_file(folder_.path(), make_archive(entries));
        const auto installed = install_version(InstallLayout{root_}, "0.1.6", archive.get(), cap);
        if (over == 0) {
            EXPECT_TRUE(installed) << "exactly the cap: " << installed.error();
            continue;
        }
        ASSERT_FALSE(installed) << over << " byte past the cap";
        EXPECT_EQ(installed.error(), "the archive unpacks to more than 65536 bytes");
        EXPECT_EQ(snapshot(root_), before);
    }
}

TEST_F(InstallLayoutTest, AnInstallIsTakenBackWhole) {
    const auto before = snapshot(root_);
    auto archive = bytes_file(folder_.path(), make_archive(good_program()));
    const auto installed = install_version(InstallLayout{root_}, "0.1.6", archive.get());
    ASSERT_TRUE(installed) << installed.error();
    // `previous` is the version that was in use before the install, and undo_install needs it to
    // point `current` back.
    EXPECT_EQ(installed->previous, "0.1.5");
    ASSERT_TRUE(quib::update::undo_install(InstallLayout{root_}, *installed));
    EXPECT_EQ(snapshot(root_), before);

    // A layout that had no version in use has none again.
    std::filesystem::remove(root_ / "current");
    const auto without_current = snapshot(root_);
    auto again = bytes_file(folder_.path(), make_archive(good_program()));
    const auto first = install_version(InstallLayout{root_}, "0.1.6", again.get());
    ASSERT_TRUE(first) << first.error();
    // With nothing in use before, `previous` is empty, and the undo has to remove `current`
    // instead of pointing it somewhere.
    EXPECT_EQ(first->previous, std::nullopt);
    ASSERT_TRUE(quib::update::undo_install(InstallLayout{root_}, *first));
    EXPECT_EQ(snapshot(root_), without_current);
}

TEST_F(InstallLayoutTest, ANewVersionThatCannotStartIsTakenBackAndTheRunningOneCarriesOn) {
    const auto before = snapshot(root_);
    auto archive = bytes_file(folder_.path(), make_archive(good_program()));
    auto installed = install_version(InstallLayout{root_}, "0.1.6", archive.get());
    ASSERT_TRUE(installed) << installed.error();
    // Bundles the layout with the result of the install, since start_installed_update must be able
    // to undo the install by itself when the start fails.
    const quib::update::InstalledUpdate update{InstallLayout{root_}, *installed};
    std::vector<std::filesystem::path> started;

    // The starter is passed in, so the test can play a program that fails without running one. It
    // gets the path of the new program and returns nothing or the reason it did not start.
    const auto refused = quib::update::start_installed_update(update, [&](const std::filesystem::path& program) {
        started.push_back(program);
        // Checked inside the callback because the state is short-lived: the failed start makes
        // `current` go back to 0.1.5 before the call returns.
        EXPECT_EQ(std::filesystem::read_symlink(root_ / "current"), "0.1.6") << "current names the new version as it starts";
        return std::expected<void, std::string>(std::unexpected("ended as soon as it started (exit status 3)"));
    });
    ASSERT_FALSE(refused);
    // The starter's words are set into the middle of the message, after the version that failed
    // and before the one that stays, so they have to read as the rest of a sentence.
    EXPECT_EQ(refused.error(), "The update could not be installed: version 0.1.6 ended as soon as it started (exit "
                               "status 3), so 0.1.5 stays in use");
    // Comparing the whole list shows that the program was started exactly once and that a failure
    // is not tried again.
    EXPECT_EQ(started, std::vector<std::filesystem::path>{root_ / "0.1.6" / "kemroapp-quib-launcher"});
    EXPECT_EQ(snapshot(root_), before);

    auto fresh = bytes_file(folder_.path(), make_archive(good_program()));
    installed = install_version(InstallLayout{root_}, "0.1.6", fresh.get());
    ASSERT_TRUE(installed) << installed.error();
    // A default-made expected<void> means success, so this starter reports that the new program
    // has taken over, and the switch must stay.
    const auto taken_over = quib::update::start_installed_update(
        {InstallLayout{root_}, *installed}, [](const std::filesystem::path&) { return std::expected<void, std::string>(); });
    ASSERT_TRUE(taken_over) << taken_over.error();
    EXPECT_EQ(std::filesystem::read_symlink(root_ / "current"), "0.1.6");
}

TEST(InstallLayoutFinder, OnlyAProgramInAVersionFolderOfTheLayoutCanReplaceItself) {
    TempFolder folder;
    // Resolved first, since the temporary folder may itself be reached through a link and the root
    // found is compared as an exact path.
    const auto root = std::filesystem::canonical(folder.path()) / "kemroapp-quib";
    std::filesystem::create_directories(root / "0.1.5");
    std::filesystem::create_directories(root / ".incoming-x");

    // Only the folder 0.1.5 was made, not a program in it, so the finder judges by where the
    // program would lie and not by whether it exists.
    const auto found = quib::update::find_install_layout(root / "0.1.5" / "kemroapp-quib-launcher", root);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->root, root);
    // Four near misses: a program outside the root, one straight in the root with no version
    // folder, one in a working folder whose name starts with a dot, and one a level too deep
    // inside a version.
    for (const auto& program : {folder.path() / "build" / "kemroapp-quib-launcher", root / "kemroapp-quib-launcher",
                                root / ".incoming-x" / "kemroapp-quib-launcher",
                                root / "0.1.5" / "bin" / "kemroapp-quib-launcher"}) {
        const auto refused = quib::update::find_install_layout(program, root);
        ASSERT_FALSE(refused) << program;
        EXPECT_EQ(refused.error(), "this launcher was not installed from a release, so it cannot replace itself (it runs from " +
                                       program.parent_path().string() + ")");
    }
    // Without a root, or with one that does not exist, a path that was accepted above is refused.
    EXPECT_FALSE(quib::update::find_install_layout(root / "0.1.5" / "kemroapp-quib-launcher", std::nullopt));
    EXPECT_FALSE(quib::update::find_install_layout(root / "0.1.5" / "kemroapp-quib-launcher", folder.path() / "missing"));

    using quib::update::layout_root;
    // The first argument wins when it is an absolute path. A relative, empty or absent one is
    // passed over for .local/share under the second, and when neither is absolute there is no root
    // at all.
    EXPECT_EQ(layout_root("/data", "/home/u"), std::filesystem::path("/data/kemroapp-quib"));
    EXPECT_EQ(layout_root("relative", "/home/u"), std::filesystem::path("/home/u/.local/share/kemroapp-quib"));
    EXPECT_EQ(layout_root(std::nullopt, "/home/u"), std::filesystem::path("/home/u/.local/share/kemroapp-quib"));
    EXPECT_EQ(layout_root("", "relative"), std::nullopt);
    EXPECT_EQ(layout_root(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
