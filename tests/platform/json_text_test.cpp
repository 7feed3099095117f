// The text the page's bridge receives: ordinary values written compactly (broken UTF-8 replaced, not
// thrown), prepared text passed on unchanged, and the answer's envelope around either.

#include "platform/json_text.hpp"

#include <gtest/gtest.h>

namespace quib::platform {
namespace {

TEST(JsonText, OrdinaryValuesAreWrittenCompactlyInTheirOrder) {
    Json record = Json::object();
    record["zeta"] = 1;
    record["alpha"] = "é ✓";
    record["list"] = Json::array({nullptr, true, 2.5});
    EXPECT_EQ(json_text(record), R"({"zeta":1,"alpha":"é ✓","list":[null,true,2.5]})");
    EXPECT_EQ(json_text(Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
    nlohmann::json sorted = {{"b", 1}, {"a", 2}};
    EXPECT_EQ(json_text(sorted), R"({"a":2,"b":1})");
}

TEST(JsonText, PreparedTextTravelsUnchangedAndReadsBack) {
    const std::string text = R"({"models":{"b":1,"a":[1,2]},"x":"\u00e9"})";
    const Json prepared = prepared_json(text);
    ASSERT_TRUE(prepared_text(prepared));
    EXPECT_EQ(*prepared_text(prepared), text);
    EXPECT_EQ(json_text(prepared), text);
    EXPECT_EQ(readable_json(prepared), Json::parse(text));
    // Neither an ordinary value nor other binary data counts as prepared.
    EXPECT_FALSE(prepared_text(Json("text")));
    EXPECT_FALSE(prepared_text(Json::binary({1, 2, 3})));
    EXPECT_FALSE(prepared_text(Json::binary({1, 2, 3}, 7)));
    EXPECT_EQ(readable_json(Json::array({1})), Json::array({1}));
}

TEST(JsonText, TheEnvelopeIsWhatTheOrderedRecordWouldBe) {
    struct Case {
        bool ok;
        Json value;
        std::uint64_t after;
    };
    for (const auto& [ok, value, after] : {Case{true, Json(nullptr), 0}, Case{true, Json::parse(R"({"b":[1],"a":"x"})"), 7},
                                           Case{false, Json("The command failed."), 18446744073709551615ULL}}) {
        Json expected = Json::object();
        expected["ok"] = ok;
        expected[ok ? "value" : "error"] = value;
        expected["after"] = after;
        EXPECT_EQ(answer_text(ok, value, after), expected.dump());
        EXPECT_EQ(answer_text(ok, prepared_json(value.dump()), after), expected.dump());
    }
}

}  // namespace
}  // namespace quib::platform
