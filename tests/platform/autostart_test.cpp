/*
 * Exercises starting at login through real files: an entry is written as a .desktop file below the
 * config folder, read back and removed again. The folder comes from XDG_CONFIG_HOME or, failing
 * that, HOME. These variables belong to the whole process, so a test that reaches the folder
 * points them at its own temporary one first.
 */
#include "platform/autostart.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../common/temp_folder.hpp"

namespace quib::platform {
namespace {

TEST(Autostart, EntryIsWrittenAndRemovedInTheConfigFolder) {
    test::TempFolder config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const AutostartEntry entry{"quib.kemroapp.launcher", "Kemro App Quib", "/opt/quib/kemroapp-quib-launcher"};
    // The entry's first field, plus ".desktop", is the file name, which is how disabling finds the
    // file that enabling wrote.
    const auto file = config / "autostart" / "quib.kemroapp.launcher.desktop";

    ASSERT_TRUE(enable_login_entry(entry));
    EXPECT_EQ(test::read_text(file),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Kemro App Quib\n"
              "Exec=\"/opt/quib/kemroapp-quib-launcher\"\n"
              "Terminal=false\n"
              "StartupNotify=false\n");
    ASSERT_TRUE(enable_login_entry(entry));   // again: still one entry
    // Counting what is in the folder also catches a stray second file, which reading the expected
    // one would miss.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config / "autostart"),
                            std::filesystem::directory_iterator()),
              1);

    ASSERT_TRUE(disable_login_entry(entry));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(disable_login_entry(entry));   // nothing to remove is no failure
}

TEST(Autostart, ProgramPathIsQuotedForTheExecLine) {
    const AutostartEntry entry{"id", "Name", "/home/a b/\"q\"/$x/%u/back\\slash"};
    const auto text = desktop_entry_text(entry);
    // Two layers of escaping apply: quoting the argument turns one backslash into two, and
    // escaping the string value doubles those to four. A quote becomes \" and then \\", while % is
    // only doubled to %%.
    EXPECT_NE(text.find("Exec=\"/home/a b/\\\\\"q\\\\\"/\\\\$x/%%u/back\\\\\\\\slash\"\n"), std::string::npos) << text;
}

TEST(Autostart, RelativeConfigHomeFallsBackToHome) {
    test::TempFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME counts as unset, so the result does not depend on the working
    // directory.
    EXPECT_EQ(autostart_folder().value(), home / ".config" / "autostart");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart_folder().value(), home / ".config" / "autostart");
}

TEST(Autostart, RegisteredFacilityStartsTheRegisteredProgram) {
    test::TempFolder config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    // set_autostart takes only on or off, so the entry must be registered before it is called.
    register_autostart({"quib.kemroapp.launcher", "Kemro App Quib", "/data/kemroapp-quib/current/kemroapp-quib-launcher"});
    ASSERT_TRUE(set_autostart(true));
    const auto file = config / "autostart" / "quib.kemroapp.launcher.desktop";
    EXPECT_NE(test::read_text(file).find("Exec=\"/data/kemroapp-quib/current/kemroapp-quib-launcher\"\n"),
              std::string::npos);
    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Autostart, UnwritableFolderIsReported) {
    test::TempFolder config;
    // A plain file of that name makes creating the folder fail even for root, whom permission bits
    // would not stop.
    test::write_text(config / "autostart", "a file where the folder should be");
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_FALSE(enable_login_entry(AutostartEntry{"id", "Name", "/bin/true"}));
}

}  // namespace
}  // namespace quib::platform
