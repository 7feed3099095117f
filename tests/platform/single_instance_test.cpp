#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/single_instance.hpp"

namespace quib::platform {
namespace {

// The program's entry and the application decide with this one function whether a start stays out of
// the single instance; a start that got it wrong would hand a test's launcher over to another one.
TEST(SingleInstance, OnlyAskedAutomationWithAnInspectorStaysOut) {
    struct Case {
        std::vector<std::string> args;   // after the program's name
        const char* inspector;
        bool asked;
    };
    const Case cases[] = {
        {{"--automation"}, "127.0.0.1:9222", true},
        {{"kemroquib://install/demo", "--automation"}, "127.0.0.1:9222", true},
        {{"--automation"}, nullptr, false},
        {{"--automation"}, "", false},
        {{}, "127.0.0.1:9222", false},
        {{"--automation=1"}, "127.0.0.1:9222", false},
        {{"-automation"}, "127.0.0.1:9222", false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"kemroapp-quib-launcher"};
        for (const auto& arg : c.args) argv.push_back(arg.c_str());
        EXPECT_EQ(automation_asked(static_cast<int>(argv.size()), argv.data(), c.inspector), c.asked)
            << (c.args.empty() ? "" : c.args.back()) << " " << (c.inspector ? c.inspector : "(unset)");
    }
    // The program's own name is never taken for an argument.
    const char* named[] = {"--automation"};
    EXPECT_FALSE(automation_asked(1, named, "127.0.0.1:9222"));
}

}  // namespace
}  // namespace quib::platform
