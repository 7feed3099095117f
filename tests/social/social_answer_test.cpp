/*
 * Follows a quib view from JSON text to the written answer: parse_quib_view yields a QuibView or
 * an error, social_of derives the social part from the view, and social_answer_json writes that
 * part beside a state and a message. The first two tests stop after the parse, the third goes on
 * to social_of, and the last runs the whole chain and compares exact text.
 */
#include <gtest/gtest.h>

#include <string>

#include "social/social_answer.hpp"

namespace quib::social {
namespace {

// The first comment is an object and the second an array, so one parse covers both forms. The
// array gives id, author, text and time by position and has no fifth element, so its canDelete
// comes out false.
const char* kFullView = R"({
  "seeds": 2, "thumbs": 9, "mine": true, "extra": {"deep": [1, {"x": null}]},
  "comments": [
    {"id": "c1", "author": {"handle": "jurgen", "name": "Jürgen", "avatar": "https://a/b.png", "role": "x"},
     "text": "Grüße", "at": "2026-12-01T08:15:00Z", "canDelete": true, "likes": 3},
    ["c2", [null, "Lea", null], "Small.", "2026-12-03T17:40:00Z"]
  ]
})";

TEST(QuibView, ReadsObjectsAndArraysAndPassesOverOtherKeys) {
    const auto view = parse_quib_view(kFullView);
    ASSERT_TRUE(view) << view.error();
    const QuibView expected{
        2, 9, true,
        {Comment{"c1", Author{"jurgen", "Jürgen", "https://a/b.png"}, "Grüße", "2026-12-01T08:15:00Z", true},
         Comment{"c2", Author{std::nullopt, "Lea", std::nullopt}, "Small.", "2026-12-03T17:40:00Z", false}}};
    EXPECT_EQ(*view, expected);
}

TEST(QuibView, ReadsWholeOrNotAtAll) {
    struct Case {
        const char* text;
        bool reads;
    };
    // One fault anywhere refuses the whole text. A null is taken for seeds and thumbs but not for
    // mine, comments or canDelete. 18446744073709551616 is 2^64, one more than 64 bits hold. The
    // outer array may be short, but an author array needs all three places.
    const Case cases[] = {
        {"{}", true},
        {" [7] ", true},
        {"[1, 2, false, []]", true},
        {R"({"seeds": null, "thumbs": null})", true},
        {R"({"comments": [{"id": "c", "author": ["h", "n", null], "text": "t", "at": "a"}]})", true},
        {R"({"comments": [["c", {"name": "n"}, "t", "a", true]]})", true},
        {"", false},
        {"   ", false},
        {"{} {}", false},
        {"[1, 2, false, [], 5]", false},
        {"\"text\"", false},
        {"12", false},
        {R"({"seeds": 1, "seeds": 2})", false},
        {R"({"seeds": -1})", false},
        {R"({"seeds": 1.0})", false},
        {R"({"seeds": 1e2})", false},
        {R"({"seeds": 18446744073709551616})", false},
        {R"({"thumbs": "3"})", false},
        {R"({"mine": null})", false},
        {R"({"comments": null})", false},
        {R"({"comments": {}})", false},
        {R"({"comments": [{"id": 1, "author": {"name": "n"}, "text": "t", "at": "a"}]})", false},
        {R"({"comments": [{"id": "c", "author": {"name": "n"}, "text": "t", "at": "a", "canDelete": null}]})", false},
        {R"({"comments": [{"id": "c", "author": {"name": "n"}, "text": "t"}]})", false},
        {R"({"comments": [{"id": "c", "id": "d", "author": {"name": "n"}, "text": "t", "at": "a"}]})", false},
        {R"({"comments": [{"id": "c", "author": {"handle": "h"}, "text": "t", "at": "a"}]})", false},
        {R"({"comments": [{"id": "c", "author": {"name": "n", "name": "m"}, "text": "t", "at": "a"}]})", false},
        {R"({"comments": [{"id": "c", "author": ["h", "n"], "text": "t", "at": "a"}]})", false},
        {R"({"comments": [["c", ["h", "n", null], "t"]]})", false},
        {R"({"comments": [["c", ["h", "n", null], "t", "a", true, 6]]})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_quib_view(c.text).has_value(), c.reads) << c.text;
}

TEST(QuibView, SeedsWinOverThumbsWhenGiven) {
    struct Case {
        const char* text;
        std::uint64_t seeds;
    };
    // A zero counts as given, so seeds 0 beside thumbs 12 stays 0. Null or absent seeds fall back
    // to thumbs, and with neither the count is 0.
    const Case cases[] = {
        {R"({"seeds": 0, "thumbs": 12})", 0},
        {R"({"seeds": null, "thumbs": 12})", 12},
        {R"({"thumbs": 12})", 12},
        {R"({"mine": false})", 0},
    };
    for (const auto& c : cases) {
        const auto view = parse_quib_view(c.text);
        ASSERT_TRUE(view) << c.text;
        const auto social = social_of(*view);
        EXPECT_EQ(social.seeds, c.seeds) << c.text;
        EXPECT_EQ(social.stack, seed_stack(c.seeds)) << c.text;
    }
}

TEST(SocialAnswer, IsWrittenMemberByMemberInFieldOrder) {
    const auto view = parse_quib_view(
        R"({"comments": [{"author": {"avatar": null, "name": "Lea"}, "at": "t0", "text": "hi", "id": "c9"}], "seeds": 1})");
    ASSERT_TRUE(view);
    // The input lists its keys in another order, and the output is compared as text, so a change
    // in member order fails here. An absent handle and a null avatar are both written as null.
    EXPECT_EQ(social_answer_json({"ok", std::nullopt, social_of(*view)}).dump(),
              R"({"state":"ok","message":null,"social":{"seeds":1,"mine":false,"comments":[)"
              R"({"id":"c9","author":{"handle":null,"name":"Lea","avatar":null},"text":"hi","at":"t0","canDelete":false}],)"
              R"("stack":{"kind":"seeds","rows":[1],"count":1,"number":null,"words":"1 seed"}}})");
    EXPECT_EQ(social_answer_json({"rateLimited", "Wait a minute.", std::nullopt}).dump(),
              R"({"state":"rateLimited","message":"Wait a minute.","social":null})");
}

}  // namespace
}  // namespace quib::social
