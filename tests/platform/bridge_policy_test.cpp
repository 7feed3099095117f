/*
 * Pins down who may call the bridge and how its script is put together. A call passes only when
 * window label, page address and secret all fit, so the table mostly spoils one of them at a time.
 * The secret checked there is of the form make_bridge_secret produces, and the wrapper hands it to
 * the page script as an argument.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/bridge.hpp"
#include "platform/bridge_policy.hpp"

namespace quib::platform {
namespace {

TEST(BridgePolicy, OnlyOurWindowsOnOurPagesWithTheSecret) {
    const std::string secret = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string_view label;
        std::string_view uri;
        std::string_view given;
        bool allowed;
    };
    // Labels are compared whole, so "mainx" fails, and an app window is refused even on an own
    // page with the right secret. The near miss differs from the secret in its last digit only.
    const Case cases[] = {
        {"main", "quib://localhost/index.html", secret, true},
        {"about", "quib://localhost/about.html", secret, true},
        {"app:demo", "quib://localhost/index.html", secret, false},
        {"app:demo", "http://127.0.0.1:8000/", secret, false},
        {"main", "http://127.0.0.1:8000/", secret, false},
        {"main", "", secret, false},
        {"main", "quib://localhost/index.html", "", false},
        {"main", "quib://localhost/index.html", "0123456789abcdef0123456789abcdee", false},
        {"mainx", "quib://localhost/index.html", secret, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge_call_allowed(c.label, c.uri, c.given, secret), c.allowed) << c.label << " " << c.uri;
    }
    // An empty secret of our own never lets anything through.
    EXPECT_FALSE(bridge_call_allowed("main", "quib://localhost/index.html", "", ""));
}

TEST(BridgePolicy, SecretsAreFreshHexPerCall) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto secret = make_bridge_secret();
        EXPECT_EQ(secret.size(), 32u);
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(secret);
    }
    // The set drops duplicates, so 20 entries mean that no secret came twice.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(BridgePolicy, TheScriptIsCalledWithTheSecretAsAString) {
    // The line break before the closing parenthesis matters: without it the script's trailing //
    // comment would swallow the call. The quote in the secret is escaped to keep the string
    // literal whole.
    EXPECT_EQ(wrap_bridge_script("function (s) {} // end", "ab\"c"), "(function (s) {} // end\n)(\"ab\\\"c\", 4194304);\n");
    // The compiled-in script is the function expression the wrapper expects.
    auto source = bridge_script_source();
    EXPECT_TRUE(source.find("function (secret, mostArgumentsBytes)") != std::string_view::npos);
    EXPECT_TRUE(source.find("__QUIB__") != std::string_view::npos);
}

TEST(BridgePolicy, NotFoundSentence) {
    EXPECT_EQ(not_found_error("nope"), "There is no command named nope.");
}

}  // namespace
}  // namespace quib::platform
