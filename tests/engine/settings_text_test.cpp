/*
 * Drives settings_change and scan_top_object with literal texts and compares what comes back
 * character for character. settings_change takes the present settings text and an interpreter
 * path, and answers with a text to write, nothing to do, or a refusal with its sentence. written()
 * flattens those three answers into one string, so a table row needs just an input and an expected
 * string. scan_top_object is tested by itself and also reads back the rewritten texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/settings_text.hpp"

namespace quib::engine {
namespace {

constexpr std::string_view kPython = "/opt/quib/runtime/bin/python3.11";
const std::string kAlone = "{\n  \"python\": \"/opt/quib/runtime/bin/python3.11\"\n}\n";

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What the change writes, or a note saying it writes nothing.
std::string written(const SettingsChange& change) {
    // The bracketed notes cannot be confused with a settings object, which starts with a brace.
    // The final std::get throws for any other alternative, so a new one needs its own branch.
    if (const auto* write = std::get_if<WriteSettings>(&change)) return write->text;
    if (std::holds_alternative<KeepSettings>(change)) return "(kept)";
    return "(left: " + std::get<LeaveSettings>(change).sentence + ")";
}

TEST(SettingsText, ObjectBeyondTheStrictReaderChangesOnlyPython) {
    struct Case {
        const char* name;
        std::string before, after;
    };
    const std::string deep = nested(300);
    // A python already at the top has its value replaced, whatever its type, and its key keeps its
    // spelling. Otherwise the member goes in first and takes over the spacing found there:
    // "a":Infinity gives "python": with no spaces, while "a" :NaN gives "python" : with one before
    // the colon. Numbers such as 1e400 must come back as they were spelled, which a pass through a
    // double would not manage.
    for (const auto& c : std::vector<Case>{
             {"deep nesting, pretty", "{\n  \"apps\": " + deep + ",\n  \"port\": 8080\n}\n",
              "{\n  \"python\": \"/opt/quib/runtime/bin/python3.11\",\n  \"apps\": " + deep + ",\n  \"port\": 8080\n}\n"},
             {"1e400", R"({"limit": 1e400, "name": "x"})",
              R"({"python": "/opt/quib/runtime/bin/python3.11", "limit": 1e400, "name": "x"})"},
             {"NaN, python beside it", "{\"ratio\": NaN,\n \"python\": \"/usr/bin/python3\" , \"z\": [ 1 ]}",
              "{\"ratio\": NaN,\n \"python\": \"/opt/quib/runtime/bin/python3.11\" , \"z\": [ 1 ]}"},
             {"Infinity, compact", R"({"a":Infinity,"b":[1,{"c":null}]})",
              R"({"python":"/opt/quib/runtime/bin/python3.11","a":Infinity,"b":[1,{"c":null}]})"},
             {"-Infinity, python of another type", "{\n\t\"python\": {\"v\": [3]},\n\t\"low\": -Infinity\n}",
              "{\n\t\"python\": \"/opt/quib/runtime/bin/python3.11\",\n\t\"low\": -Infinity\n}"},
             {"integer beyond 64 bits", R"({"id": 123456789012345678901234567890, "k": -1E-400})",
              R"({"python": "/opt/quib/runtime/bin/python3.11", "id": 123456789012345678901234567890, "k": -1E-400})"},
             {"escaped key", R"({"pyth\u006fn": "/old", "x": NaN})",
              R"({"pyth\u006fn": "/opt/quib/runtime/bin/python3.11", "x": NaN})"},
             {"unpaired surrogate", R"({"k": "\ud800\u0041", "python" : null})",
              R"({"k": "\ud800\u0041", "python" : "/opt/quib/runtime/bin/python3.11"})"},
             {"python only deeper down", R"({"inner": {"python": "/x"}, "pythons": NaN, "Python": 1})",
              R"({"python": "/opt/quib/runtime/bin/python3.11", "inner": {"python": "/x"}, "pythons": NaN, "Python": 1})"},
             {"spaced colon", "{  \"a\" :NaN}", "{  \"python\" :\"/opt/quib/runtime/bin/python3.11\", \"a\" :NaN}"},
         }) {
        EXPECT_EQ(written(settings_change(c.before, kPython)), c.after) << c.name;
        // The result reads back with "python" once, at the top, holding the interpreter.
        const auto scanned = scan_top_object(c.after);
        ASSERT_TRUE(scanned) << c.name;
        int named = 0;
        for (const auto& m : scanned->members) named += m.key == "python";
        EXPECT_EQ(named, 1) << c.name;
    }
}

TEST(SettingsText, InterpreterIsWrittenAsAJsonString) {
    EXPECT_EQ(written(settings_change(R"({"a": NaN})", "/opt/\"q\"\\\x01/python")),
              R"({"python": "/opt/\"q\"\\\u0001/python", "a": NaN})");
}

TEST(SettingsText, PythonThatAlreadyAgreesIsKept) {
    for (const std::string& text : std::vector<std::string>{
             R"({"python": "/opt/quib/runtime/bin/python3.11", "a": NaN})",
             R"({"a": NaN, "python": "\/opt\/quib\/runtime\/bin\/python3.\u00311"})",
             R"({"pyth\u006fn": "/opt/quib/runtime/bin/python3.11", "deep": )" + nested(200) + "}",
             // Python keeps the last of a key given twice, and that one agrees.
             R"({"python": "/old", "x": NaN, "python": "/opt/quib/runtime/bin/python3.11"})",
             // Held by the strict reader: the same rule.
             R"({"python": "/opt/quib/runtime/bin/python3.11", "a": 1})",
         }) {
        EXPECT_EQ(written(settings_change(text, kPython)), "(kept)") << text;
    }
}

TEST(SettingsText, PythonGivenTwiceIsLeftAlone) {
    const std::string left =
        "(left: The launcher left settings.json as it was: it could not tell where its python member is.)";
    // In the second text the first value is the right one, but the escaped key is python again and
    // its 3 comes last. An earlier member that agrees is therefore not enough for "(kept)".
    for (const std::string& text : std::vector<std::string>{
             R"({"python": "/a", "x": NaN, "python": "/b"})",
             R"({"python": "/opt/quib/runtime/bin/python3.11", "pyth\u006fn": 3, "x": Infinity})",
         }) {
        EXPECT_EQ(written(settings_change(text, kPython)), left) << text;
    }
}

TEST(SettingsText, TextThatIsNotAnObjectGivesPythonAlone) {
    // The leniency stops at the exact words NaN, Infinity and -Infinity; nan, -NaN and Infinity1
    // are refused. The length 12 keeps the NUL bytes behind the closing brace; without it the
    // string would end after 10 characters and be an acceptable object. The last three texts fail
    // for being no object, however well formed.
    for (const std::string& text : std::vector<std::string>{
             std::string(),
             std::string("{\"a\": NaN"),
             std::string("{\"a\": nan}"),
             std::string("{\"a\": -NaN}"),
             std::string("{\"a\": Infinity1}"),
             std::string("{\"a\": 1,}"),
             std::string("{\"a\": 01, \"b\": NaN}"),
             std::string("{\"a\": 1., \"b\": NaN}"),
             std::string("{\"a\": \"\\x\", \"b\": NaN}"),
             std::string("{\"a\": \"\\u12\", \"b\": NaN}"),
             std::string("{\"a\": \"tab\there\", \"b\": NaN}"),
             std::string("{'a': NaN}"),
             std::string("{\"a\" NaN}"),
             std::string("{\"a\": NaN} {}"),
             std::string("{\"a\": [NaN}"),
             std::string("{\"a\": NaN}\0", 12),
             std::string("\xEF\xBB\xBF{\"a\": NaN}"),
             std::string("{\"a\": \"\xFF\", \"b\": NaN}"),
             std::string("NaN"),
             std::string("[{\"python\": 1}, NaN]"),
             nested(100'000),
         }) {
        EXPECT_EQ(written(settings_change(text, kPython)), kAlone) << text.substr(0, 40);
    }
}

TEST(SettingsText, ScannerFindsTopMembersAtAnyDepth) {
    // Far deeper than any recursive reader would survive.
    std::string deep;
    for (int i = 0; i < 1'000'000; ++i) deep += "{\"a\":";
    deep += "[]" + std::string(1'000'000, '}');
    const std::string text = " { \"k\\\"1\" : " + deep + " , \"k2\":-0.5e+3 }\n";
    const auto scanned = scan_top_object(text);
    ASSERT_TRUE(scanned);
    // Offsets count from the start of the text, so the leading space puts the opening brace at 1.
    EXPECT_EQ(scanned->open, 1u);
    ASSERT_EQ(scanned->members.size(), 2u);
    // Ranges are half-open and raw: a key's range includes its quotes and escapes, while key holds
    // the decoded form.
    const auto span = [&](std::size_t begin, std::size_t end) { return text.substr(begin, end - begin); };
    const auto& first = scanned->members[0];
    EXPECT_EQ(first.key, "k\"1");
    EXPECT_EQ(span(first.key_begin, first.key_end), "\"k\\\"1\"");
    EXPECT_EQ(span(first.value_begin, first.value_end), deep);
    const auto& second = scanned->members[1];
    EXPECT_EQ(second.key, "k2");
    EXPECT_EQ(span(second.value_begin, second.value_end), "-0.5e+3");

    // The fault depends on the kind of failure: a well-formed array is not_object, an object short
    // of its last brace is not_json.
    EXPECT_EQ(scan_top_object("[" + deep + "]").error(), ScanFault::not_object);
    EXPECT_EQ(scan_top_object(deep.substr(0, deep.size() - 1)).error(), ScanFault::not_json);
}

}  // namespace
}  // namespace quib::engine
