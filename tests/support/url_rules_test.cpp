// The standard's rules that our copy of its suite does not reach: file URLs and Windows drive
// letters, IPv4 and IPv6 forms, and the opaque-path schemes the launcher itself uses.

#include "support/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quib::support::parse_url;

struct Row {
    const char* input;
    const char* base;   // nullptr: no base
    const char* href;   // nullptr: not a URL
};

// Shows a row by its input; without this GoogleTest would print the raw bytes of the struct, which
// are only pointers.
void PrintTo(const Row& row, std::ostream* os) { *os << row.input; }

class UrlRule : public testing::TestWithParam<Row> {};

TEST_P(UrlRule, Serialises) {
    const Row& row = GetParam();
    std::optional<quib::support::Url> base;
    if (row.base) {
        base = parse_url(row.base);
        // A base that does not parse ends the test here, so it cannot pass for a failure of the
        // input's own rule.
        ASSERT_TRUE(base) << row.base;
    }
    // The parser takes the base by pointer, with null for none, so the optional is turned into a
    // pointer to its content.
    const auto url = parse_url(row.input, base ? &*base : nullptr);
    if (!row.href) {
        // The message is built only when the check fails, which is when url holds a value, so href
        // is not called on an empty result.
        EXPECT_FALSE(url) << row.input << " parsed as " << url->href();
        // For a row without an href there is nothing left to compare.
        return;
    }
    ASSERT_TRUE(url) << row.input;
    EXPECT_EQ(url->href(), row.href) << row.input;
}

// A base with no host and no drive letter. Relative inputs replace its last segment, so test
// becomes /tmp/mock/test, while ?x keeps the whole path and only adds the query.
constexpr const char* kFileBase = "file:///tmp/mock/path";

const Row kFileRows[] = {
    {"file:c:\\foo\\bar.html", kFileBase, "file:///c:/foo/bar.html"},
    {"  File:c|////foo\\bar.html", kFileBase, "file:///c:////foo/bar.html"},
    {"C|/foo/bar", kFileBase, "file:///C:/foo/bar"},
    {"/C|\\foo\\bar", kFileBase, "file:///C:/foo/bar"},
    {"//C|/foo/bar", kFileBase, "file:///C:/foo/bar"},
    {"//server/file", kFileBase, "file://server/file"},
    {"\\\\server\\file", kFileBase, "file://server/file"},
    {"/\\server/file", kFileBase, "file://server/file"},
    {"file:///foo/bar.txt", kFileBase, "file:///foo/bar.txt"},
    {"//", kFileBase, "file:///"},
    {"///test", kFileBase, "file:///test"},
    {"file://test", kFileBase, "file://test/"},
    {"file://localhost", kFileBase, "file:///"},
    {"file://LOCALHOST/test", kFileBase, "file:///test"},
    {"test", kFileBase, "file:///tmp/mock/test"},
    {"file:test", kFileBase, "file:///tmp/mock/test"},
    {"?x", kFileBase, "file:///tmp/mock/path?x"},
    {"file:///C:/a/../..", nullptr, "file:///C:/"},
    {"file:///C:/..", nullptr, "file:///C:/"},
    {"..", "file:///C:/", "file:///C:/"},
    {"/c:/foo/bar", "file:///c:/baz/qux", "file:///c:/foo/bar"},
    {"/c|/foo/bar", "file:///c:/baz/qux", "file:///c:/foo/bar"},
    {"file:\\c:\\foo\\bar", "file:///c:/baz/qux", "file:///c:/foo/bar"},
    {"/rooted", "file:///C:/baz/qux", "file:///C:/rooted"},
    {"/c:/foo/bar", "file://host/path", "file://host/c:/foo/bar"},
    {"file://example.net/C:/", nullptr, "file://example.net/C:/"},
    {"file://1.2.3.4/C:/", nullptr, "file://1.2.3.4/C:/"},
    {"file://[1::8]/C:/", nullptr, "file://[1::8]/C:/"},
    {"C|", "file://host/dir/file", "file://host/C:"},
    {"C|#", "file://host/dir/file", "file://host/C:#"},
    {"/C|", "file://host/dir/file", "file://host/C:"},
    {"file:/C|/", nullptr, "file:///C:/"},
    {"file://C|/", nullptr, "file:///C:/"},
    {"file:?q=v", nullptr, "file:///?q=v"},
    {"file:#frag", nullptr, "file:///#frag"},
    {"file:..", nullptr, "file:///"},
    {"file:a", nullptr, "file:///a"},
    {"file://spider///", nullptr, "file://spider///"},
    {"file://a b/", nullptr, nullptr},
    {"file://[1::8/", nullptr, nullptr},
};
// The prefixes File and Address keep the two tables apart in test names, though both run through
// the same Serialises body.
INSTANTIATE_TEST_SUITE_P(File, UrlRule, testing::ValuesIn(kFileRows));

// The last IPv4 part fills all the bytes that remain: in 1.2.65535 it covers two, giving 255.255,
// and 65536 no longer fits. A leading 0 means octal, so 0300 is 192 and 08 is refused, as 8 is no
// octal digit. An IPv4 tail in an IPv6 address becomes two groups: 192.168 turns into c0a8, and
// 0.1 into 1.
const Row kAddressRows[] = {
    // IPv4: decimal, octal and hexadecimal parts, fewer than four parts, overflow.
    {"http://0300.0250.0.01/", nullptr, "http://192.168.0.1/"},
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"http://127.1/", nullptr, "http://127.0.0.1/"},
    {"http://2130706433/", nullptr, "http://127.0.0.1/"},
    {"http://0x7F000001/", nullptr, "http://127.0.0.1/"},
    {"http://017700000001/", nullptr, "http://127.0.0.1/"},
    {"http://127.0.0.1./", nullptr, "http://127.0.0.1/"},
    {"http://1.2.65535/", nullptr, "http://1.2.255.255/"},
    {"http://1.2.65536/", nullptr, nullptr},
    {"http://1.16777216/", nullptr, nullptr},
    {"http://127.0.0.256/", nullptr, nullptr},
    {"http://0x/", nullptr, "http://0.0.0.0/"},
    {"http://1.0x/", nullptr, "http://1.0.0.0/"},
    {"http://08/", nullptr, nullptr},
    // IPv6: the first longest run of zeros is compressed, a lone zero never is.
    {"http://[::]/", nullptr, "http://[::]/"},
    {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    {"http://[1:0:0:0:2:0:0:3]/", nullptr, "http://[1::2:0:0:3]/"},
    {"http://[1:2:3:4:5:6:7:0]/", nullptr, "http://[1:2:3:4:5:6:7:0]/"},
    {"http://[FFFF::0001]/", nullptr, "http://[ffff::1]/"},
    {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
    {"http://[1:2:3:4:5:6:1.2.3.4]/", nullptr, "http://[1:2:3:4:5:6:102:304]/"},
    {"http://[12345::]/", nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
    {"http://[::1]:8765/x", nullptr, "http://[::1]:8765/x"},
    // Default ports are dropped, others kept; a port is digits only.
    {"http://localhost:80/", nullptr, "http://localhost/"},
    {"http://localhost:0080/", nullptr, "http://localhost/"},
    {"https://localhost:80/", nullptr, "https://localhost:80/"},
    {"http://localhost:+8765/", nullptr, nullptr},
    {"http://localhost:65535/", nullptr, "http://localhost:65535/"},
    {"http://localhost:65536/", nullptr, nullptr},
    // Schemes the launcher meets that have opaque or hierarchical paths of their own.
    {"mailto:someone@example.com?subject=hi%20there", nullptr, "mailto:someone@example.com?subject=hi%20there"},
    {"kemroquib://install/weather-app", nullptr, "kemroquib://install/weather-app"},
    {"kemroquib:open?x=1 2", nullptr, "kemroquib:open?x=1%202"},
    {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
    {"data:text/html,<b>x</b>", nullptr, "data:text/html,<b>x</b>"},
};
INSTANTIATE_TEST_SUITE_P(Address, UrlRule, testing::ValuesIn(kAddressRows));

TEST(UrlParts, ComponentsOfAnAppAddress) {
    // Scheme and host are lowered while user name and password keep their case. In the path
    // /a/./b/../c the single dot vanishes and the double dot takes b away, which leaves /a/c.
    const auto url = parse_url("HTTP://User:Pw@LocalHost:8080/a/./b/../c?q=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "Pw");
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->port, 8080);
    EXPECT_EQ(url->path, "/a/c");
    // Query and fragment are held without their ? and # marks.
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "top");
    // The origin is scheme, host and port; the user name and password do not appear in it.
    EXPECT_EQ(url->origin(), "http://localhost:8080");
    EXPECT_TRUE(url->is_special());
}

TEST(UrlParts, OriginIsNullForOtherSchemes) {
    // File URLs are in the list too: their origin is the word null, just as for mailto or data.
    for (const char* input : {"file:///tmp/x", "mailto:a@b", "kemroquib://install/x", "data:,x"}) {
        const auto url = parse_url(input);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->origin(), "null") << input;
    }
}

TEST(UrlParts, AbsentAndEmptyQueryDiffer) {
    const auto with = parse_url("http://h/p?");
    const auto without = parse_url("http://h/p");
    ASSERT_TRUE(with && without);
    // A lone question mark gives a query that is present but empty, where no mark gives none at
    // all. Since equality tells the two apart, code that treats them alike would lose a difference
    // between addresses.
    EXPECT_EQ(with->query, std::string());
    EXPECT_EQ(without->query, std::nullopt);
    EXPECT_NE(*with, *without);
}

TEST(UrlParts, IllFormedUtf8IsReadAsReplacementCharacters) {
    // The literal is split so that b is not taken as a further digit of the hex escape. The byte
    // FF cannot occur in UTF-8, so it becomes U+FFFD, whose three bytes EF BF BD are then
    // percent-encoded in the path.
    const auto url = parse_url(std::string("http://h/a\xff" "b"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path, "/a%EF%BF%BDb");
}

}  // namespace

namespace {

TEST(UrlNotes, TellWhetherAPortWasWritten) {
    struct PortRow {
        const char* input;
        bool written;
    };
    for (const PortRow row : {PortRow{"http://localhost:80/", true}, PortRow{"http://localhost:8080/", true},
                              PortRow{"http://localhost/", false}, PortRow{"http://localhost:/", false},
                              PortRow{"https://h:443", true}, PortRow{"mailto:x@y", false}}) {
        // Fresh notes for each row, so that nothing from an earlier parse can satisfy the check.
        quib::support::UrlNotes notes;
        ASSERT_TRUE(quib::support::parse_url(row.input, nullptr, notes)) << row.input;
        EXPECT_EQ(notes.port_written, row.written) << row.input;
    }
}

}  // namespace

namespace {

TEST(UrlNotes, SayWhyAnAddressIsNotAUrl) {
    struct WhyRow {
        const char* input;
        const char* words;
    };
    for (const WhyRow row : {WhyRow{"latest.json", "relative URL without a base"},
                             WhyRow{"", "relative URL without a base"},
                             WhyRow{"https://quib.example:99999/x", "invalid port number"},
                             WhyRow{"https://quib.example:8o/x", "invalid port number"},
                             WhyRow{"https://:443/latest.json", "empty host"},
                             WhyRow{"https://user@/x", "empty host"},
                             WhyRow{"https://[::1/x", "invalid IPv6 address"},
                             WhyRow{"https://1.2.3.999/x", "invalid IPv4 address"},
                             WhyRow{"https://a<b.example/x", "invalid domain character"},
                             WhyRow{"https://\xE2\x98\x83.example/x", "invalid international domain name"}}) {
        quib::support::UrlNotes notes;
        // EXPECT rather than ASSERT, so that the remaining rows still run if an address parses
        // after all.
        EXPECT_FALSE(quib::support::parse_url(row.input, nullptr, notes)) << row.input;
        // The words are compared in full, so rewording a reason in the parser means changing its
        // row here.
        EXPECT_EQ(notes.failure, row.words) << row.input;
    }
}

}  // namespace
