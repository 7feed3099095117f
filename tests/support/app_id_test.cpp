// Every rule for app ids over one table, side by side: a row says what each command makes of one
// id, so a rule that drifts towards another shows up as a changed column.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/app_id.hpp"

namespace quib::support {
namespace {

// The id with bytes outside printable ASCII written as \xNN, for the failure message.
std::string shown(const std::string& id) {
    std::string out = "\"";
    for (const char c : id) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        }
    }
    return out + "\"";
}

struct Row {
    std::string id;
    bool engine;     // is_engine_app_id: the engine's verbs and install links
    bool manifest;   // is_manifest_app_id: catalogue manifests and social counts
    bool social;     // is_social_app_id: the site's social paths
    bool log;        // is_log_folder_app_id: an app's log folder
};

TEST(AppIdRules, EachCommandsRuleOverOneTable) {
    const Row rows[] = {
        // id, then engine, manifest, social, log
        {"a", true, true, true, true},
        {"z9", true, true, true, true},
        {"a-1", true, true, true, true},
        {"app--x", true, true, true, true},
        {"x-", true, true, true, true},
        {"weather-desk", true, true, true, true},
        {"wiki-notes", true, true, true, true},
        {"app2-b", true, true, true, true},
        {std::string(5000, 'a'), true, true, true, true},   // no rule limits the length
        // A digit first: only the site's social paths refuse it.
        {"0", true, true, false, true},
        {"9lives", true, true, false, true},
        {"1app", true, true, false, true},
        // "-" first: the engine would read an option; a manifest only names a file on the site.
        {"-", false, true, false, true},
        {"-x", false, true, false, true},
        {"-x-", false, true, false, true},
        {"-app", false, true, false, true},
        {"--json", false, true, false, true},
        // Outside a-z, 0-9 and "-": only the log's folder rule lets them through.
        {"App", false, false, false, true},
        {"Weather", false, false, false, true},
        {"A_b", false, false, false, true},
        {"a_b", false, false, false, true},
        {"a.b", false, false, false, true},
        {".x", false, false, false, true},
        {"a b", false, false, false, true},
        {" app", false, false, false, true},
        {"app ", false, false, false, true},
        {"%2e", false, false, false, true},
        {"%2e%2e", false, false, false, true},
        {"caf\xC3\xA9", false, false, false, true},     // é
        {"\xF0\x9F\x98\x80", false, false, false, true},   // an emoji
        {"\xFF", false, false, false, true},            // not UTF-8 at all
        // The empty id: the apps folder's own log.
        {"", false, false, false, true},
        // A control character: no rule takes it (a NUL would cut the folder's name short).
        {"a\n", false, false, false, false},
        {"a\t", false, false, false, false},
        {"a\x1B", false, false, false, false},
        {"a\x7F", false, false, false, false},
        {"a\xC2\x85", false, false, false, false},      // NEL, a C1 control
        {std::string("a\0b", 3), false, false, false, false},
        {std::string("\0", 1), false, false, false, false},
        // Dots alone, or a way out of the apps folder: refused by every rule.
        {".", false, false, false, false},
        {"..", false, false, false, false},
        {"...", false, false, false, false},
        {"x..y", false, false, false, false},
        {"../etc", false, false, false, false},
        {"a/b", false, false, false, false},
        {"a:b", false, false, false, false},
        {"a\\b", false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(shown(row.id));
        EXPECT_EQ(is_engine_app_id(row.id), row.engine) << "engine";
        EXPECT_EQ(is_manifest_app_id(row.id), row.manifest) << "manifest";
        EXPECT_EQ(is_social_app_id(row.id), row.social) << "social";
        EXPECT_EQ(is_log_folder_app_id(row.id), row.log) << "log";
    }
}

}  // namespace
}  // namespace quib::support
