#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/secret_mask.hpp"

namespace quib::support {
namespace {

SecretMask mask_of(const std::vector<std::string>& secrets) {
    SecretMask mask("[key]");
    for (const auto& secret : secrets) mask.add(secret);
    return mask;
}

struct Case {
    const char* what;
    std::vector<std::string> secrets;
    std::string text;
    std::string shown;
};

TEST(SecretMask, FindsTheSecretHoweverItIsWritten) {
    const Case cases[] = {
        {"every occurrence", {"s3cret"}, "the key s3cret was refused, s3cret!", "the key [key] was refused, [key]!"},
        {"twice back to back is two", {"K"}, "KK and K K", "[key][key] and [key] [key]"},
        {"a longer one back to back", {"Kemro-7"}, "Kemro-7Kemro-7.", "[key][key]."},
        {"as given and trimmed", {" s3cret "}, "got ' s3cret ' and s3cret", "got '[key]' and [key]"},
        {"a secret inside another: the longer", {"abc", "abcdef"}, "abcdef, abc", "[key], [key]"},
        {"overlapping spellings are one stretch", {"aa"}, "aaa", "[key]"},
        {"two secrets overlapping", {"abc", "cde"}, "xabcdex", "x[key]x"},
        {"no secret", {}, "s3cret", "s3cret"},
        {"an empty secret", {""}, "nothing to hide", "nothing to hide"},
        {"a blank secret", {"   "}, "nothing   to hide", "nothing   to hide"},
        // JSON-escaped, the digits in either case, every character or some.
        {"json every character", {"key"}, R"(said "\u006b\u0065\u0079")", R"(said "[key]")"},
        {"json upper hex", {"\xC3\xA9t\xC3\xA9"}, R"(\u00E9t\u00E9 and \u00e9t\u00e9)", R"([key] and [key])"},
        {"json some characters", {"caf\xC3\xA9-1"}, R"("caf\u00e9-1")", R"("[key]")"},
        {"json surrogate pair", {"k\xF0\x9F\x98\x80"}, R"(k\ud83d\ude00 k\uD83D\uDE00)", "[key] [key]"},
        {"json short escapes", {"a\"b\\c/d\te"}, R"(a\"b\\c\/d\te)", "[key]"},
        {"json slash as it is", {"a/b"}, R"(a\/b a/b)", "[key] [key]"},
        // Percent-encoded, the digits in either case, every byte or some.
        {"percent every byte", {"key"}, "?k=%6B%65%79&x", "?k=[key]&x"},
        {"percent lower hex", {"a b/\xC3\xA9"}, "a%20b%2f%c3%a9 a%20b%2F%C3%A9", "[key] [key]"},
        {"percent some bytes", {"a b+c"}, "q=a%20b%2Bc", "q=[key]"},
        {"percent sign in the secret", {"50%off"}, "50%off 50%25off", "[key] [key]"},
        {"backslash in the secret", {"a\\u0062"}, R"(a\u0062 a\\u0062)", "[key] [key]"},
        {"a byte that is not UTF-8", {"k\xFF"}, "k%FF k%ff k\xFF", "[key] [key] [key]"},
        // A hexadecimal secret in either case; other letters only as they are.
        {"hex in either case", {"deadBEEF01"}, "DEADBEEF01 deadbeef01 DeAdBeEf01", "[key] [key] [key]"},
        {"other letters as they are", {"Kemro"}, "KEMRO kemro Kemro", "KEMRO kemro [key]"},
        // Nothing that only looks like a spelling.
        {"a broken escape", {"ab"}, R"(\u006 %6 %6G \u00zz)", R"(\u006 %6 %6G \u00zz)"},
        {"a cut secret", {"s3cret"}, "s3cre s3cr%65", "s3cre s3cr%65"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the loop run on after a failure, so the trace is what names the failing
        // row.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mask_of(c.secrets).hide(c.text), c.shown);
    }
    // Blank secrets leave the mask empty; were they kept, every stretch of white space would
    // match.
    EXPECT_TRUE(mask_of({"", " \t"}).empty());
    EXPECT_FALSE(mask_of({"x"}).empty());
}

TEST(SecretMask, ShowsItsOwnStandIn) {
    SecretMask mask("[quib token]");
    mask.add("quib_0123456789abcdef0123456789abcdef01234567");
    // The prefix counts only as given, so QUIB_ in capitals is a different text and stays.
    EXPECT_EQ(mask.hide("Token QUIB_0123456789ABCDEF0123456789ABCDEF01234567 is odd"),
              "Token QUIB_0123456789ABCDEF0123456789ABCDEF01234567 is odd");
    // The digits after quib_ may change case although the secret as a whole is not hexadecimal.
    EXPECT_EQ(mask.hide("Token quib_0123456789ABCDEF0123456789ABCDEF01234567 is odd"), "Token [quib token] is odd");
    // Here %5F stands for the underscore while all other characters are written plainly.
    EXPECT_EQ(mask.hide("https://x/?t=quib%5F0123456789abcdef0123456789abcdef01234567"), "https://x/?t=[quib token]");
}

TEST(SecretMask, ALongTextOfNearMissesStaysAsItIs) {
    // Every byte may begin a spelling, none completes one.
    const std::string secret = "aaaaaaaaab";
    std::string text;
    // Each round spells ten a's: eight plain, one percent-encoded, one JSON-escaped. The whole
    // text reads as 50000 a's without the b that would end the secret.
    for (int i = 0; i < 5000; ++i) text += "aaaaaaaa%61\\u0061";
    EXPECT_EQ(mask_of({secret}).hide(text), text);
    // The tail spells nine a's and a b, so the match must begin exactly where the tail does and
    // leave the a's before it alone.
    EXPECT_EQ(mask_of({secret}).hide(text + "%61%61aaaaaaa%62"), text + "[key]");
}

}  // namespace
}  // namespace quib::support
