// The desktop entry for our links, written into throwaway data folders and judged by the desktop's
// own tools: Debian's desktop-file-validate and GLib's reading of an Exec line.

#include "deeplink/link_handler_entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "../../common/temp_folder.hpp"
#include "config/app_context.hpp"
#include "platform/desktop_entry.hpp"

namespace quib::deeplink {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempFolder;
using test::write_text;

// The expected texts below spell the scheme out as kemroquib, so a change in the configuration has
// to be made there too.
constexpr std::string_view kScheme = config::deep_link_scheme;
constexpr std::string_view kValidator = "/usr/bin/desktop-file-validate";

// What desktop-file-validate says about the file, and whether it accepted it.
std::pair<bool, std::string> validate(const fs::path& file) {
    // popen runs this through a shell and reads only standard output, hence the redirection. The
    // single quotes keep spaces in the path together, provided that the path has no apostrophe of
    // its own.
    const std::string command = std::string(kValidator) + " '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {false, "popen failed"};
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
    // The output is read to its end before closing, so the tool is never cut off while writing.
    // The result is a wait status, which is 0 only for a normal exit with code 0.
    const int status = ::pclose(pipe);
    return {status == 0, said};
}

// The program GLib finds in the entry's Exec line, as GIO does when it starts the entry: the key
// file's string escapes undone, the line split as a shell would, "%%" made "%".
std::string program_glib_reads(const fs::path& file) {
    GKeyFile* keys = g_key_file_new();
    std::string program;
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        // Undoes the key file's own escapes, the outermost layer, and gives null when the group or
        // key is missing.
        gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        // A successful split yields at least one word, so argv[0] exists inside this branch.
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            const std::string first = argv[0];
            for (std::size_t i = 0; i < first.size(); ++i) {
                program += first[i];
                // Skips the second "%" of a pair, so "100%% sure" becomes "100% sure" and "%%%%"
                // becomes "%%". A single "%" is kept as it is.
                if (first[i] == '%' && i + 1 < first.size() && first[i + 1] == '%') ++i;
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(keys);
    return program;
}

// The parameter is the path of the program that the entry should start.
class EntryTextTest : public ::testing::TestWithParam<const char*> {};

TEST_P(EntryTextTest, PassesTheValidatorAndNamesTheProgram) {
    ASSERT_TRUE(fs::exists(kValidator)) << "desktop-file-validate (Debian's desktop-file-utils) is missing";
    TempFolder folder;
    const fs::path program = GetParam();
    const auto file = folder / "quib.kemroapp.launcher.desktop";
    const std::string text = link_handler_entry_text(config::app_identity(), kScheme, program);
    write_text(file, text);

    const auto [accepted, said] = validate(file);
    EXPECT_TRUE(accepted) << said;
    EXPECT_EQ(said.find("error"), std::string::npos) << said;
    // GLib must arrive at the very path that went in, which proves the quoting and escaping from
    // outside our own code. An empty result means that the line could not be read at all.
    EXPECT_EQ(program_glib_reads(file), program.string()) << text;
    EXPECT_TRUE(entry_hands_links_to(text, kScheme, program));
    // One character more in the path, or another scheme, must not match, or a stale entry would be
    // taken for the right one.
    EXPECT_FALSE(entry_hands_links_to(text, kScheme, program.string() + "x"));
    EXPECT_FALSE(entry_hands_links_to(text, "other", program));
}

// Each path holds characters that mean something in one of the layers: "%" for field codes,
// quotes, "$" and backticks for quoting, backslashes for both quoting and key file escapes. "%u"
// inside a folder name must stay text and not be replaced by the link.
INSTANTIATE_TEST_SUITE_P(
    Programs, EntryTextTest,
    ::testing::Values("/home/ada/.local/share/kemroapp-quib/current/kemroapp-quib-launcher",
                      "/home/ada lovelace/100% sure/%u/%%/kemroapp-quib-launcher",
                      "/home/$HOME/`id`/$(id)/kemroapp-quib-launcher",
                      "/home/\"quoted\"/'single'/kemroapp-quib-launcher",
                      "/home/back\\slash/\\\\two/\\n/kemroapp-quib-launcher",
                      "/home/t\u00e9l\u00e9chargements/;#=[x]/kemroapp-quib-launcher"));

TEST(EntryText, IsTheLauncherWithItsSchemeAndIcon) {
    EXPECT_EQ(link_handler_entry_text(config::app_identity(), kScheme, "/opt/q/kemroapp-quib-launcher"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Kemro App Quib\n"
              "Comment=The Kemro App Quib launcher\n"
              "Exec=\"/opt/q/kemroapp-quib-launcher\" %u\n"
              "Icon=quib.kemroapp.launcher\n"
              "Terminal=false\n"
              "StartupNotify=false\n"
              "MimeType=x-scheme-handler/kemroquib;\n");
}

// A per-user install in a throwaway data folder: <data>/kemroapp-quib/<version>/ with a program,
// and `current` leading to it.
struct Install {
    // The order of these members matters: each default value uses ones declared before it, and
    // members are initialised in the order of their declaration.
    TempFolder folder;
    // Canonical, so that a temporary folder reached through a link still compares equal to
    // resolved program paths. The space and the "%" make every test with this setup go through
    // quoting as well.
    fs::path data = fs::canonical(folder.path()) / "data with space %";
    fs::path install = data / "kemroapp-quib";
    fs::path entry = data / "applications" / "quib.kemroapp.launcher.desktop";
    fs::path current_program = install / "current" / "kemroapp-quib-launcher";

    explicit Install(const std::string& version = "0.1.5") {
        write_text(install / version / "kemroapp-quib-launcher", "a program");
        // The link's target is just the version's name, which counts from the install folder that
        // holds the link.
        fs::create_directory_symlink(version, install / "current");
    }
    fs::path running(const std::string& version = "0.1.5") const { return install / version / "kemroapp-quib-launcher"; }
    std::expected<EntryCheck, std::string> check(const fs::path& program) const {
        return keep_link_handler_entry(config::app_identity(), kScheme, data, program);
    }
    // Names the program through current and not through a version, so the entry stays right when
    // current moves on.
    std::string wanted() const { return link_handler_entry_text(config::app_identity(), kScheme, current_program); }
};

// A program as an entry's Exec line names it.
std::string exec_of(const fs::path& program) {
    // Quoting comes first and escaping second, because a reader undoes them the other way round:
    // key file escapes, then quotes.
    return platform::escape_desktop_string(platform::quote_exec_argument(program.string()));
}

// Gives 0 when the file cannot be looked up. A file replaced by a newly written one gets another
// number even if the text is the same, which comparing contents would not show.
ino_t inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(KeepEntry, WritesAMissingEntryThenLeavesTheRightOneAsItIs) {
    Install setup;
    EXPECT_EQ(setup.check(setup.running()), EntryCheck::written);
    EXPECT_EQ(read_text(setup.entry), setup.wanted());
    const auto before = inode(setup.entry);
    EXPECT_EQ(setup.check(setup.running()), EntryCheck::kept);
    EXPECT_EQ(inode(setup.entry), before);   // not written again
}

TEST(KeepEntry, RewritesAnEntryThatStartsAnythingElse) {
    // The marks in braces stand for paths that are known only once an install has been set up; the
    // loop below fills them in. Except in the last two texts, the entry is wrong in one respect at
    // a time: the program, the missing %u, the scheme or the group.
    const char* wrong[] = {
        "[Desktop Entry]\nExec=\"/elsewhere/kemroapp-quib-launcher\" %u\nMimeType=x-scheme-handler/kemroquib;\n",
        // The version itself rather than the one in use: wrong once another version is current.
        "[Desktop Entry]\nExec={version} %u\nMimeType=x-scheme-handler/kemroquib;\n",
        // Without the link: links would start the launcher with nothing.
        "[Desktop Entry]\nExec={current}\nMimeType=x-scheme-handler/kemroquib;\n",
        "[Desktop Entry]\nExec={current} %u\nMimeType=x-scheme-handler/http;\n",
        "[Desktop Entry]\nExec={current} %u\n",
        "[Desktop Action x]\nExec={current} %u\nMimeType=x-scheme-handler/kemroquib;\n",
        "not an entry at all",
        "",
    };
    // Taken by value because the marks are replaced in place. Each text gets an install of its
    // own, so no entry is left over from the round before.
    for (std::string text : wrong) {
        Install setup;
        for (const auto& [mark, path] : {std::pair{"{version}", setup.running()}, {"{current}", setup.current_program}}) {
            if (auto at = text.find(mark); at != std::string::npos) text.replace(at, std::string(mark).size(), exec_of(path));
        }
        write_text(setup.entry, text);
        EXPECT_EQ(setup.check(setup.running()), EntryCheck::written) << text;
        // The wrong entry is replaced whole, not patched: nothing of the old text remains.
        EXPECT_EQ(read_text(setup.entry), setup.wanted()) << text;
    }
}

TEST(KeepEntry, KeepsTheUsersOwnKeys) {
    Install setup;
    // Differs from the wanted text in its name, its comment, the spaces around "=" and a further
    // type. What counts is that it starts the current program with the link and lists our scheme,
    // so it is kept byte for byte.
    const std::string edited = "# mine\n[Desktop Entry]\nName=My Quib\nExec = " + exec_of(setup.current_program) +
                               " %u\nMimeType=text/plain;x-scheme-handler/kemroquib;\nX-Mine=yes\n";
    write_text(setup.entry, edited);
    EXPECT_EQ(setup.check(setup.running()), EntryCheck::kept);
    EXPECT_EQ(read_text(setup.entry), edited);
}

TEST(KeepEntry, AnyVersionOfTheInstallPointsTheEntryAtTheCurrentOne) {
    Install setup;
    write_text(setup.install / "0.1.4" / "kemroapp-quib-launcher", "an older program");
    // Version 0.1.4 is running while current leads to 0.1.5. The entry is written for current, so
    // an old program that is still open cannot turn links back to itself.
    EXPECT_EQ(setup.check(setup.running("0.1.4")), EntryCheck::written);
    EXPECT_EQ(read_text(setup.entry), setup.wanted());
    // A program replaced on disk while it runs is named "... (deleted)" by the system.
    EXPECT_EQ(setup.check(fs::path(setup.running().string() + " (deleted)")), EntryCheck::kept);
}

TEST(KeepEntry, ProgramsOutsideTheInstallLeaveTheDesktopAlone) {
    Install setup;
    // This entry would be rewritten if the check got as far as reading it, so finding it unchanged
    // shows that the program's place is judged first.
    const std::string foreign = "[Desktop Entry]\nExec=\"/elsewhere\" %u\n";
    write_text(setup.entry, foreign);
    TempFolder build;
    write_text(build / "kemroapp-quib-launcher", "a build");
    EXPECT_EQ(setup.check(fs::canonical(build / "kemroapp-quib-launcher")), EntryCheck::left_alone);
    // Inside the data folder but not inside the install folder, which is not enough to count as
    // installed.
    EXPECT_EQ(setup.check(setup.data / "kemroapp-quib-launcher"), EntryCheck::left_alone);
    EXPECT_EQ(read_text(setup.entry), foreign);

    fs::remove(setup.install / "current");   // an install with no version in use
    // The program lies in a proper version folder, but without current there is no lasting path
    // that an entry could name.
    EXPECT_EQ(setup.check(setup.running()), EntryCheck::left_alone);
    EXPECT_EQ(read_text(setup.entry), foreign);
}

TEST(KeepEntry, AFailedWriteIsReported) {
    Install setup;
    // A plain file takes the place of the folder that should hold the entry, so the write fails
    // for any user.
    write_text(setup.data / "applications", "a file where the folder should be");
    EXPECT_FALSE(setup.check(setup.running()).has_value());
}

// HOME is set to a fixed value so that the fallback does not depend on the machine. A relative
// XDG_DATA_HOME is treated like an unset one, since it would otherwise depend on the working
// directory.
TEST(UserDataFolder, FollowsXdgDataHomeWhenItIsAbsolute) {
    ::setenv("HOME", "/home/ada", 1);
    ::setenv("XDG_DATA_HOME", "/data/ada", 1);
    EXPECT_EQ(user_data_folder(), fs::path("/data/ada"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(user_data_folder(), fs::path("/home/ada/.local/share"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(user_data_folder(), fs::path("/home/ada/.local/share"));
}

}  // namespace
}  // namespace quib::deeplink
