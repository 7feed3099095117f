#include <gtest/gtest.h>

#include "update/install_line.hpp"

namespace {

TEST(InstallLine, ASecondInstallWaitsForTheFirstAndNothingRunsAfterASuccess) {
    quib::update::InstallLine<int> line;
    EXPECT_TRUE(line.admit(1));
    EXPECT_FALSE(line.admit(2));
    EXPECT_FALSE(line.admit(3));
    EXPECT_EQ(line.next(), 2);   // 1 failed: 2 runs
    EXPECT_EQ(line.next(), 3);   // 2 failed: 3 runs
    EXPECT_EQ(line.next(), std::nullopt);
    EXPECT_TRUE(line.admit(4));  // the line was free again
    EXPECT_FALSE(line.admit(5));
    line.finish_with_restart(4);
    EXPECT_EQ(line.next(), std::nullopt);
    EXPECT_FALSE(line.admit(6));  // the launcher is restarting: nothing runs any more
}

}  // namespace
