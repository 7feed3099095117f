/*
 * Lays out one folder with several candidates, runs a single sweep over it and checks which
 * entries are left. A picture folder's name carries a process id and that process's start time;
 * the test takes its own pair as the launcher that still runs and changes one part at a time. The
 * start time is needed because the system hands out ids again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../common/temp_folder.hpp"
#include "platform/tray_icon_file.hpp"
#include "support/process_stat.hpp"

namespace quib::platform {
namespace {

TEST(TrayIconFile, APictureFolderIsRemovedOnlyOnceItsLauncherIsProvablyGone) {
    quib::test::TempFolder parent;
    const auto self = support::read_process_stat(::getpid());
    ASSERT_TRUE(self);
    const std::string pid = std::to_string(::getpid()), start = std::to_string(self->start);
    struct Row {
        std::string name;
        bool folder;
        bool stays;
    };
    // The id 999999999 is above the highest that Linux gives out, 4194304, so no process can have
    // it.
    const Row rows[] = {
        {"quib-tray-" + pid + "-" + start + "-Ab12Cd", true, true},                       // a launcher that runs
        {"quib-tray-" + pid + "-" + std::to_string(self->start + 1) + "-Ab12Cd", true, false},  // same id, another process
        {"quib-tray-999999999-" + start + "-Ab12Cd", true, false},                        // no such process
        {"quib-tray-Ab12Cd", true, true},                                                 // says nothing of its launcher
        {"quib-tray-999999999-" + start + "-file", false, true},                          // not a folder
        {"other-999999999-" + start + "-Ab12Cd", true, true},
    };
    for (const auto& row : rows) {
        const auto path = parent.path() / row.name;
        if (row.folder) {
            std::filesystem::create_directory(path);
            // A file inside means that the removal has to take the contents too.
            std::ofstream(path / "tray.png") << "png";
        } else {
            std::ofstream(path) << "a file";
        }
    }
    TrayIconFile::remove_abandoned(parent.path());
    for (const auto& row : rows) EXPECT_EQ(std::filesystem::exists(parent.path() / row.name), row.stays) << row.name;
}

}  // namespace
}  // namespace quib::platform
