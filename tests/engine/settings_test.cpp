#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "engine/engine_settings.hpp"
#include "fake_engine.hpp"

namespace quib::engine {
namespace {

using testing_support::read_text;
using testing_support::write_text;

class Settings : public testing_support::FakeEngine {
protected:
    // The launcher's check leaves the settings file in place: the same file (inode) before and after.
    void expect_left_in_place() {
        struct stat before {};
        ASSERT_EQ(::stat(settings_file().c_str(), &before), 0);
        ensure_engine_settings(config);
        struct stat after {};
        ASSERT_EQ(::stat(settings_file().c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
};

TEST_F(Settings, FileIsBroughtInLine) {
    const std::string python = config.python_path.string();
    struct Case {
        const char* name;
        std::optional<std::string> before;   // none: no settings folder at all
        std::string after;
    };
    for (const auto& c : std::vector<Case>{
             {"missing folder", std::nullopt, "{\n  \"python\": \"" + python + "\"\n}\n"},
             {"not json", "python = yes", "{\n  \"python\": \"" + python + "\"\n}\n"},
             {"an array", "[1, 2]", "{\n  \"python\": \"" + python + "\"\n}\n"},
             {"not utf-8", "{\"x\": \"\xFF\"}", "{\n  \"python\": \"" + python + "\"\n}\n"},
             {"trailing text", "{\"x\": 1} x", "{\n  \"python\": \"" + python + "\"\n}\n"},
             {"number beside another member", "{\"zeta\": [1], \"python\": 3, \"alpha\": {\"b\": 2, \"a\": 1}}",
              "{\n  \"alpha\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"python\": \"" + python +
                  "\",\n  \"zeta\": [\n    1\n  ]\n}\n"},
             {"another interpreter", "{\"python\": \"/usr/bin/python3\"}", "{\n  \"python\": \"" + python + "\"\n}\n"},
         }) {
        std::filesystem::remove_all(home / ".kemroapps");
        if (c.before) write_text(settings_file(), *c.before);
        ensure_engine_settings(config);
        EXPECT_EQ(read_text(settings_file()), c.after) << c.name;
    }
}

// The engine's file is read by the one strict reader: one depth rule for every input, and what is
// written back never nests deeper than it, so no file can make the writer recurse without bound.
TEST_F(Settings, NestingHasOneLimitForReadingAndWriting) {
    const std::string python = config.python_path.string();
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "{\"a\":";
    deep += "{}" + std::string(100'000, '}');
    write_text(settings_file(), deep);
    ensure_engine_settings(config);
    EXPECT_EQ(read_text(settings_file()), "{\n  \"python\": \"" + python + "\"\n}\n");

    // As deep as the reader takes (the object itself is the first level): kept as it was.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    write_text(settings_file(), "{\"deep\": " + nested(127) + "}");
    ensure_engine_settings(config);
    const auto kept = read_text(settings_file());
    EXPECT_NE(kept.find("\"python\": \"" + python + "\""), std::string::npos);
    EXPECT_NE(kept.find("\"deep\""), std::string::npos);

    write_text(settings_file(), "{\"deep\": " + nested(128) + "}");
    ensure_engine_settings(config);
    EXPECT_EQ(read_text(settings_file()), "{\n  \"python\": \"" + python + "\"\n}\n");
}

TEST_F(Settings, KeyGivenTwiceKeepsItsLastValue) {
    write_text(settings_file(), R"({"zeta": 1, "zeta": 2, "python": 3})");
    ensure_engine_settings(config);
    EXPECT_EQ(read_text(settings_file()),
              "{\n  \"python\": \"" + config.python_path.string() + "\",\n  \"zeta\": 2\n}\n");
}

// A file larger than the launcher reads is the engine's all the same: it stays as it is rather than
// lose everything but "python".
TEST_F(Settings, FileThatCannotBeReadWholeIsLeftAlone) {
    const std::string start = R"({"other": 1, "python": "/usr/bin/python3", "pad": ")";
    write_text(settings_file(), start);
    const auto size = (std::uintmax_t{256} << 20) + 1;
    std::filesystem::resize_file(settings_file(), size);   // sparse: no need to write it all
    expect_left_in_place();
    EXPECT_EQ(std::filesystem::file_size(settings_file()), size);
    std::ifstream in(settings_file(), std::ios::binary);
    std::string head(start.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, start);
}

TEST_F(Settings, AgreeingFileIsNotRewritten) {
    const std::string text = "{\"other\": 1,   \"python\": \"" + config.python_path.string() + "\"}";
    write_text(settings_file(), text);
    expect_left_in_place();
    EXPECT_EQ(read_text(settings_file()), text);
}

TEST_F(Settings, InterpreterPathThatIsNotUtf8) {
    config.python_path = "/opt/\xFF/python3.11";
    ensure_engine_settings(config);
    EXPECT_EQ(read_text(settings_file()), "{\n  \"python\": \"/opt/\xEF\xBF\xBD/python3.11\"\n}\n");
    // Already in line with the replaced text: left alone.
    expect_left_in_place();
}

TEST_F(Settings, FailuresAreSilent) {
    // A file where the settings folder should be: nothing can be written, and nothing is thrown.
    write_text(home / ".kemroapps", "");
    ensure_engine_settings(config);
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".kemroapps"));
}

}  // namespace
}  // namespace quib::engine
