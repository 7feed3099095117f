#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/engine_settings.hpp"
#include "fake_engine.hpp"

namespace quib::engine {
namespace {

using testing_support::read_text;
using testing_support::write_text;

class Settings : public testing_support::FakeEngine {
protected:
    // The launcher's check leaves the settings file in place: the same file (inode), not written
    // since (modification time), before and after.
    void expect_left_in_place() {
        struct stat before {};
        ASSERT_EQ(::stat(settings_file().c_str(), &before), 0);
        ensure_engine_settings(config);
        struct stat after {};
        ASSERT_EQ(::stat(settings_file().c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    }

    // What Python's json module makes of the settings file: `expression` (no single quotes) over its
    // object `d`.
    std::string python_reads(const std::string& expression) const {
        const std::string command = "/usr/bin/python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); "
                                    "print(" + expression + ", end=\"\")' '" + settings_file().string() + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
        if (!out) return "(python3 did not start)";
        std::string text;
        char buffer[4096];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, out.get())) text.append(buffer, n);
        return text;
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

// Within the strict reader's depth rule the file is read and written anew; beyond it the file is
// edited in its own text, so nothing the engine wrote is lost and nothing recurses without bound.
TEST_F(Settings, NestingBeyondTheDepthRuleIsKeptAsWritten) {
    const std::string python = config.python_path.string();
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "{\"a\":";
    deep += "{}" + std::string(100'000, '}');
    write_text(settings_file(), deep);
    ensure_engine_settings(config);
    EXPECT_EQ(read_text(settings_file()), "{\"python\":\"" + python + "\"," + deep.substr(1));

    // As deep as the reader takes (the object itself is the first level): written anew.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    write_text(settings_file(), "{\"deep\": " + nested(127) + "}");
    ensure_engine_settings(config);
    const auto kept = read_text(settings_file());
    EXPECT_TRUE(kept.starts_with("{\n  \"deep\": [\n    [\n"));
    EXPECT_NE(kept.find("\"python\": \"" + python + "\""), std::string::npos);

    write_text(settings_file(), "{\"deep\": " + nested(128) + "}");
    ensure_engine_settings(config);
    EXPECT_EQ(read_text(settings_file()), "{\"python\": \"" + python + "\", \"deep\": " + nested(128) + "}");
}

// What Python's json module writes and the strict reader cannot hold: only "python" changes, and
// Python still reads the file, with the engine's members as they were.
TEST_F(Settings, ObjectBeyondTheStrictReaderIsEditedInPlace) {
    const std::string python = config.python_path.string();
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string before, after;
    };
    for (const auto& c : std::vector<Case>{
             {"{\n  \"apps\": " + deep + ",\n  \"port\": 8080\n}\n",
              "{\n  \"python\": \"" + python + "\",\n  \"apps\": " + deep + ",\n  \"port\": 8080\n}\n"},
             {R"({"limit": 1e400, "python": "/usr/bin/python3"})", R"({"limit": 1e400, "python": ")" + python + "\"}"},
             {R"({"a": NaN, "b": Infinity, "c": -Infinity})",
              R"({"python": ")" + python + R"(", "a": NaN, "b": Infinity, "c": -Infinity})"},
         }) {
        write_text(settings_file(), c.before);
        ensure_engine_settings(config);
        EXPECT_EQ(read_text(settings_file()), c.after);
        EXPECT_EQ(python_reads("d[\"python\"]"), python) << c.before;
    }
    EXPECT_EQ(python_reads("repr([d[\"a\"], d[\"b\"], d[\"c\"]])"), "[nan, inf, -inf]");
    EXPECT_FALSE(std::filesystem::exists(home / ".kemroapps" / "quib.log"));

    // Agrees already: not written again.
    expect_left_in_place();
}

// Two "python" members (one written with an escape): the launcher cannot tell which to change, so the
// file stays as it is and quib.log says so, after what the engine wrote there.
TEST_F(Settings, PythonGivenTwiceIsLeftAloneAndLogged) {
    const std::string text = R"({"python": "/a", "n": NaN, "pyth\u006fn": "/b"})";
    write_text(settings_file(), text);
    write_text(home / ".kemroapps" / "quib.log", "engine line\n");
    expect_left_in_place();
    EXPECT_EQ(read_text(settings_file()), text);
    EXPECT_EQ(read_text(home / ".kemroapps" / "quib.log"),
              "engine line\nThe launcher left settings.json as it was: it could not tell where its python member is.\n");
    // Asked again before and after every run, the same file is not written down again.
    for (int run = 0; run < 3; ++run) expect_left_in_place();
    EXPECT_EQ(read_text(home / ".kemroapps" / "quib.log"),
              "engine line\nThe launcher left settings.json as it was: it could not tell where its python member is.\n");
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
