/*
 * Feeds JSON texts to read_release and addresses to choose_feed, and compares either the values
 * read or the exact failure sentence. Both functions return a value or an error text, so each
 * table row can state its outcome as one string. The first test covers what is accepted and how it
 * is tidied, the second what is refused and with which words. The last covers which address is
 * used when a variable may replace the built-in one. Nothing here touches the network.
 */
#include <gtest/gtest.h>

#include "update/feed_address.hpp"
#include "update/release_feed.hpp"

namespace {

using quib::update::read_release;

// Wraps members in an object that ends with a platforms member. A comma follows `version_member`
// and `rest` directly, so the first must not be empty and the second has to bring its own leading
// comma. For example, "version": 16 becomes {"version": 16, "platforms": {...}}, valid JSON with
// just that one member wrong.
std::string feed(const std::string& version_member, const std::string& rest = "",
                 const std::string& entry = R"("linux-x86_64": {"url": "https://quib.example/l.tar.gz", "signature": "c2ln"})") {
    return "{" + version_member + rest + R"(, "platforms": {)" + entry + "}}";
}

TEST(ReleaseFeed, ReadsTheReleaseForThisPlatform) {
    // Shows what is tidied on the way in: the version is trimmed, the path a/../ is resolved, and
    // the date gets a space for its T and seconds in its offset. Unknown members are ignored, and
    // so is the entry for another platform, even with an http address and no signature.
    const auto release = read_release(
        R"({"version": " 0.1.6 ", "notes": "Mends.", "pub_date": "2025-06-01T18:05:07.25+02:00", "extra": 1,
            "platforms": {"linux-aarch64": {"url": "http://x"}, "linux-x86_64":
            {"url": "https://quib.example/a/../l.tar.gz", "signature": "c2ln", "with": "more"}}})",
        "linux-x86_64");
    // Stops the test on failure, because the lines below read through `release` and need a value
    // there.
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "0.1.6");
    EXPECT_EQ(release->notes, "Mends.");
    EXPECT_EQ(release->date, "2025-06-01 18:05:07.25 +02:00:00");
    EXPECT_EQ(release->url, "https://quib.example/l.tar.gz");
    EXPECT_EQ(release->signature, "c2ln");

    // A null is read as no value, whereas notes of another type, such as 3, are refused in the
    // test below.
    const auto bare = read_release(feed(R"("version": "0.1.7", "notes": null, "pub_date": null)"), "linux-x86_64");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->notes, std::nullopt);
    EXPECT_EQ(bare->date, std::nullopt);
}

TEST(ReleaseFeed, RefusesWhatItCannotUse) {
    const std::string prefix = "Could not fetch a valid release JSON from the remote: ";
    struct Row {
        std::string body;
        const char* why;
    };
    // Each row spoils one thing and leaves the rest usable, so the sentence shows which check
    // refused it. A missing version and a numeric one share a sentence, as do a missing platform
    // entry and one that is not an object. A repeated key is refused rather than letting one of
    // its values win. The date without an offset fails because RFC 3339 requires one.
    const Row rows[] = {
        {"<html>not json</html>", "the feed is not JSON"},
        {"", "the feed is not JSON"},
        {"{\"version\": \"0.1.6\"} trailing", "the feed is not JSON"},
        {"\xff\xfe{}", "the feed is not JSON"},
        {"[1, 2]", "the feed is not a JSON object"},
        {feed(R"("version": "0.1.6", "version": "0.1.7")"), "the feed has a duplicate key version"},
        {feed(R"("notes": "x")"), "the feed names no version"},
        {feed(R"("version": 16)"), "the feed names no version"},
        {feed(R"("version": "  ")"), "the feed's version is blank"},
        {feed(R"("version": "zero point one")"), "the feed's version is not a version number"},
        {feed(R"("version": "0.1.6", "notes": 3)"), "the feed's notes are not text"},
        {feed(R"("version": "0.1.6", "pub_date": 1764581400)"), "the feed's pub_date is not text"},
        {feed(R"("version": "0.1.6", "pub_date": "2025-06-01 09:30:00")"),
         "the feed's pub_date is not an RFC 3339 date and time"},
        {R"({"version": "0.1.6"})", "the feed has no platforms"},
        {feed(R"("version": "0.1.6")", "", R"("windows-x86_64": {"url": "https://q.example/x", "signature": "s"})"),
         "the feed has no release for linux-x86_64"},
        {feed(R"("version": "0.1.6")", "", R"("linux-x86_64": "https://q.example/x")"),
         "the feed has no release for linux-x86_64"},
        {feed(R"("version": "0.1.6")", "", R"("linux-x86_64": {"signature": "s"})"), "the release has no download address"},
        {feed(R"("version": "0.1.6")", "", R"("linux-x86_64": {"url": "not a url", "signature": "s"})"),
         "the release's download address is not a URL"},
        {feed(R"("version": "0.1.6")", "", R"("linux-x86_64": {"url": "http://quib.example/l.tar.gz", "signature": "s"})"),
         "the release's download address is not https"},
        {feed(R"("version": "0.1.6")", "", R"("linux-x86_64": {"url": "https://q.example/x"})"),
         "the release carries no signature"},
        {feed(R"("version": "0.1.6")", "", R"("linux-x86_64": {"url": "https://q.example/x", "signature": " "})"),
         "the release carries no signature"},
    };
    for (const auto& row : rows) {
        const auto release = read_release(row.body, "linux-x86_64");
        // An accepted body ends the test here, since there would be no error to read on the next
        // line.
        ASSERT_FALSE(release) << row.body;
        EXPECT_EQ(release.error(), prefix + row.why) << row.body;
    }
}

TEST(FeedAddress, TheVariableReplacesTheBuiltInFeedOnlyWithAnHttpsAddress) {
    using quib::update::choose_feed;
    const std::string built_in = "https://quib.example/launcher/latest.json";
    struct Row {
        std::optional<std::string> variable;
        std::string feed_or_failure;
    };
    const std::string insecure = "The update feed must be an https address";
    // A variable that is unset, blank or not valid UTF-8 leaves the built-in feed in use. Other
    // text is trimmed and must then stand by itself: a bad address is an error, not a reason to
    // fall back. Port 99999 fails as it is above 65535, and file: is a proper URL but still not
    // https.
    const Row rows[] = {
        {std::nullopt, built_in},
        {"", built_in},
        {" \t\n", built_in},
        {"\xE2\x80\x83", built_in},
        {"\xff https://other.example/f.json", built_in},
        {"  https://other.example/f.json ", "https://other.example/f.json"},
        {"latest.json", "QUIB_LAUNCHER_UPDATE_FEED is not a URL: relative URL without a base."},
        {"https://other.example:99999/f.json", "QUIB_LAUNCHER_UPDATE_FEED is not a URL: invalid port number."},
        {"http://other.example/f.json", insecure},
        {"file:///etc/passwd", insecure},
    };
    for (const auto& row : rows) {
        const auto feed = choose_feed(built_in, row.variable);
        // One string column serves both outcomes: the address when a feed was chosen, otherwise
        // the error.
        EXPECT_EQ(feed ? feed->href() : feed.error(), row.feed_or_failure) << row.variable.value_or("(unset)");
    }
    // A test build's own feed is plain http on the loopback address: it is refused, not asked.
    const auto loopback = choose_feed("http://127.0.0.1:47811/launcher/latest.json", std::nullopt);
    ASSERT_FALSE(loopback);
    EXPECT_EQ(loopback.error(), insecure);
}

}  // namespace
