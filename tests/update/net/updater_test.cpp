#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "../../common/site_standin.hpp"
#include "../../common/temp_folder.hpp"
#include "update/feed_address.hpp"
#include "update/updater.hpp"

namespace {

using quib::test::read_text;
using quib::test::SiteStandin;
using quib::test::TempFolder;
using quib::test::write_text;

// Lies in the build folder and may be absent; the tests of this suite are then skipped, because no
// release could be signed in a way this build accepts.
const std::filesystem::path kBuildKey = std::filesystem::path(QUIB_BINARY_DIR) / "keys" / "test-update.key";

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> seen;
    // Links to folders are not entered, so `current` stays a single entry.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto name = it->path().lexically_relative(root).string();
        // Links are tested first, because is_directory follows them and would record `current` as
        // a folder without its target.
        if (it->is_symlink()) seen[name] = "link " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory()) seen[name] = "folder";
        else seen[name] = "file " + read_text(it->path());
    }
    return seen;
}

// One stand-in site over https for the whole suite, its feed signed with this build's update key;
// the process's QUIB_LAUNCHER_UPDATE_FEED and QUIB_TEST_UPDATE_CA point at it.
class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves site_ null without a reason; SetUp makes the same test first and skips before it
        // would look at the site.
        if (!std::filesystem::exists(kBuildKey)) return;
        folder_ = new TempFolder();
        const auto tls = folder_->path() / "tls";
        std::string failure;
        auto site = SiteStandin::start(failure, {"--https", tls.string(), "--update-key", kBuildKey.string()}, tls / "ca.pem");
        if (!site) {
            // Kept for SetUp, which fails each test with these words instead of a bare null
            // pointer.
            start_failure_ = new std::string(failure);
            return;
        }
        site_ = new SiteStandin(std::move(*site));
        ::setenv("QUIB_LAUNCHER_UPDATE_FEED", (site_->origin() + "/launcher/latest.json").c_str(), 1);
        ::setenv("QUIB_TEST_UPDATE_CA", (tls / "ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite() {
        // The site goes before the folder, since its certificate files lie in there. Deleting a
        // null pointer does nothing, so this also holds when the start was skipped or failed.
        delete site_;
        delete folder_;
        delete start_failure_;
        // Cleared so that a repeated run of the suite in the same process does not take a deleted
        // site for a running one.
        site_ = nullptr;
        folder_ = nullptr;
        start_failure_ = nullptr;
    }
    void SetUp() override {
        if (!std::filesystem::exists(kBuildKey)) GTEST_SKIP() << "this build has no update key of its own to sign with";
        ASSERT_TRUE(site_) << (start_failure_ ? *start_failure_ : "the stand-in site did not start");
        // The site outlives each test, so answers set by the one before would still be in force
        // without this.
        ASSERT_TRUE(site_->control({{"reset", true}}));
        root_ = layout_.path() / "kemroapp-quib";
        write_text(root_ / "0.1.5" / "kemroapp-quib-launcher", "running program");
        std::filesystem::create_directory_symlink("0.1.5", root_ / "current");
    }
    // A failed assertion in a helper returns from the helper only: the test is marked as failed
    // but goes on with its next line.
    void change(const nlohmann::json& control) { ASSERT_TRUE(site_->control(control)); }
    void feed(const nlohmann::json& settings) { change({{"feed", settings}}); }
    void route(const std::string& pattern, const nlohmann::json& override) { change({{"routes", {{pattern, override}}}}); }

    std::expected<std::filesystem::path, std::string> install() {
        // Starts the record afresh, so received() counts only the latest download even when a test
        // installs several times.
        pieces_.clear();
        auto installed = install_whole();
        if (!installed) return std::unexpected(installed.error());
        return installed->installed.program;
    }
    std::expected<quib::update::InstalledUpdate, std::string> install_whole() {
        // The first callback is told of each piece with the length the response announced, if any.
        // The second supplies the layout in place of the real search, which would refuse the test
        // program because it does not run from an installed release.
        return quib::update::install_update(
            [this](std::uint64_t piece, std::optional<std::uint64_t> announced) { pieces_.emplace_back(piece, announced); },
            [this]() -> std::expected<quib::update::InstallLayout, std::string> {
                return quib::update::InstallLayout{std::filesystem::canonical(root_)};
            });
    }
    std::uint64_t received() const {
        std::uint64_t total = 0;
        for (const auto& [piece, announced] : pieces_) total += piece;
        return total;
    }

    static inline TempFolder* folder_ = nullptr;
    static inline SiteStandin* site_ = nullptr;
    static inline std::string* start_failure_ = nullptr;
    TempFolder layout_;
    std::filesystem::path root_;
    // One pair for each piece received: its size in bytes, and the announced length of the whole
    // download or nothing.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces_;
};

TEST_F(UpdaterTest, TheCheckReadsTheNewerReleaseAndNothingOlder) {
    auto found = quib::update::update_check();
    ASSERT_TRUE(found) << found.error();
    // There are two layers: the outer result says whether the feed could be used, and the optional
    // inside says whether it offers something newer.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.1.6");
    EXPECT_EQ((*found)->notes, "Kemro App Quib 0.1.6: small mends.");
    EXPECT_EQ((*found)->date, "2026-12-01 9:30:00.0 +00:00:00");

    struct Row {
        nlohmann::json feed;
        std::optional<std::string> version;   // none: nothing newer
        std::optional<std::string> date;
    };
    const Row rows[] = {
        {{{"version", "0.1.5"}}, std::nullopt, std::nullopt},
        {{{"version", "0.1.5.0"}}, std::nullopt, std::nullopt},
        {{{"version", "0.1.4"}}, std::nullopt, std::nullopt},
        {{{"version", "0.1.6-rc.1"}}, "0.1.6-rc.1", "2026-12-01 9:30:00.0 +00:00:00"},
        {{{"version", " 0.1.7\n"}, {"pub_date", "2025-06-01T18:05:07.25+02:00"}}, "0.1.7", "2025-06-01 18:05:07.25 +02:00:00"},
        {{{"version", "0.2"}, {"pub_date", nullptr}, {"notes", nullptr}}, "0.2", std::nullopt},
    };
    for (const auto& row : rows) {
        feed(row.feed);
        auto checked = quib::update::update_check();
        ASSERT_TRUE(checked) << row.feed.dump() << ": " << checked.error();
        // Turns "nothing newer" into an empty optional, so that one comparison covers both kinds
        // of row.
        EXPECT_EQ(*checked ? std::optional<std::string>((*checked)->version) : std::nullopt, row.version) << row.feed.dump();
        if (*checked) {
            EXPECT_EQ((*checked)->date, row.date) << row.feed.dump();
        }
    }
}

TEST_F(UpdaterTest, FeedsThatCannotBeUsedAreRefusedInWords) {
    const std::string invalid = "Could not fetch a valid release JSON from the remote: ";
    struct Row {
        nlohmann::json control;
        std::string message;
    };
    // The oversized feed is 3,000,000 blanks and then valid JSON, past the 2,097,152 bytes of 2
    // MiB, so its size alone is the reason to refuse it. 2025-02-30 has the right form but is no
    // day in the calendar, and it gets the same words as a date in the wrong form.
    const Row rows[] = {
        {{{"routes", {{"/launcher/latest.json", {{"body", "<html>maintenance</html>"}}}}}}, invalid + "the feed is not JSON"},
        {{{"routes", {{"/launcher/latest.json", {{"body", std::string(3'000'000, ' ') + "{}"}}}}}},
         invalid + "the feed is larger than 2 MiB"},
        {{{"routes", {{"/launcher/latest.json", {{"status", 404}}}}}}, invalid + "the feed answered 404 Not Found"},
        {{{"routes", {{"/launcher/latest.json", {{"status", 503}}}}}}, invalid + "the feed answered 503 Service Unavailable"},
        {{{"feed", {{"platform", "windows-x86_64"}}}}, invalid + "the feed has no release for linux-x86_64"},
        {{{"feed", {{"url", "http://127.0.0.1:9/launcher/update.tar.gz"}}}}, invalid + "the release's download address is not https"},
        {{{"feed", {{"version", ""}}}}, invalid + "the feed's version is blank"},
        {{{"feed", {{"version", "  \t"}}}}, invalid + "the feed's version is blank"},
        {{{"feed", {{"version", "next"}}}}, invalid + "the feed's version is not a version number"},
        {{{"feed", {{"pub_date", "1 June 2025"}}}}, invalid + "the feed's pub_date is not an RFC 3339 date and time"},
        {{{"feed", {{"pub_date", "2025-02-30T10:00:00Z"}}}}, invalid + "the feed's pub_date is not an RFC 3339 date and time"},
        {{{"feed", {{"signature", "missing"}}}}, invalid + "the release carries no signature"},
    };
    for (const auto& row : rows) {
        // Each row changes one thing on an otherwise good site; without the reset the fault of the
        // row before could answer for this one.
        ASSERT_TRUE(site_->control({{"reset", true}}));
        change(row.control);
        auto checked = quib::update::update_check();
        ASSERT_FALSE(checked) << row.control.dump();
        EXPECT_EQ(checked.error(), row.message) << row.control.dump();
        // Installing asks the feed as well, so the same fault must come back with the check's full
        // message behind a few words of its own.
        auto installed = install();
        ASSERT_FALSE(installed) << row.control.dump();
        EXPECT_EQ(installed.error(), "The quib could not be asked about updates: " + row.message) << row.control.dump();
    }
}

TEST_F(UpdaterTest, OnlyHttpsWithATrustedCertificateIsAsked) {
    // The origin starts with "https"; substr(5) cuts those five letters off, and "http" in front
    // gives the same host and port as a plain address.
    const std::string origin = site_->origin();
    ::setenv("QUIB_LAUNCHER_UPDATE_FEED", ("http" + origin.substr(5) + "/launcher/latest.json").c_str(), 1);
    auto plain = quib::update::update_check();
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "The update feed must be an https address");
    // A feed address that is wrong in itself is reported in the same words by the check and by the
    // install, without the prefix that faults of the feed's content get.
    EXPECT_EQ(install().error(), "The update feed must be an https address");

    ::setenv("QUIB_LAUNCHER_UPDATE_FEED", "latest.json", 1);
    EXPECT_EQ(quib::update::update_check().error(), "QUIB_LAUNCHER_UPDATE_FEED is not a URL: relative URL without a base.");
    EXPECT_EQ(install().error(), "QUIB_LAUNCHER_UPDATE_FEED is not a URL: relative URL without a base.");
    ::setenv("QUIB_LAUNCHER_UPDATE_FEED", (origin + "/launcher/latest.json").c_str(), 1);

    // Without the test's CA the site's certificate is one nobody vouches for.
    const std::string ca = std::getenv("QUIB_TEST_UPDATE_CA");
    ::unsetenv("QUIB_TEST_UPDATE_CA");
    // The result is stored and only looked at once the variable is back, so a failed assertion
    // cannot leave later tests without the CA.
    auto untrusted = quib::update::update_check();
    ::setenv("QUIB_TEST_UPDATE_CA", ca.c_str(), 1);
    ASSERT_FALSE(untrusted);
    // Only the start is compared; what stands in the brackets is the connection's own reason.
    EXPECT_TRUE(untrusted.error().starts_with("Could not fetch a valid release JSON from the remote: the feed did not answer ("))
        << untrusted.error();
    // Works again with the CA back in place, so the refusal above came from the missing CA and not
    // from the site.
    EXPECT_TRUE(quib::update::update_check());

    // Redirects to plain http are not followed, for the feed nor for the download.
    const nlohmann::json to_http = {{"status", 302}, {"body", ""}, {"headers", {{"Location", "http" + origin.substr(5) + "/x"}}}};
    route("/launcher/latest.json", to_http);
    auto redirected = quib::update::update_check();
    ASSERT_FALSE(redirected);
    EXPECT_TRUE(redirected.error().starts_with("Could not fetch a valid release JSON from the remote: the feed did not answer ("))
        << redirected.error();
    // Lets the feed answer normally again, so that the install gets past it and meets the redirect
    // at the download.
    route("/launcher/latest.json", nullptr);
    route("/launcher/*.tar.gz", to_http);
    const auto before = snapshot(root_);
    auto download = install();
    ASSERT_FALSE(download);
    EXPECT_TRUE(download.error().starts_with("The update could not be installed: The download did not start: ")) << download.error();
    EXPECT_EQ(snapshot(root_), before);
}

TEST_F(UpdaterTest, ASignedReleaseIsInstalledAndMadeCurrent) {
    // Both kinds of signature have to be accepted. The second round also installs over the 0.1.6
    // folder the first one left.
    for (const char* signature : {"good", "legacy"}) {
        feed({{"signature", signature}});
        const auto program = install();
        ASSERT_TRUE(program) << signature << ": " << program.error();
        EXPECT_EQ(*program, std::filesystem::canonical(root_) / "0.1.6" / "kemroapp-quib-launcher");
        EXPECT_EQ(std::filesystem::read_symlink(root_ / "current"), "0.1.6");
        EXPECT_EQ(read_text(root_ / "0.1.6" / "VERSION"), "0.1.6\n");
        EXPECT_EQ(read_text(root_ / "0.1.5" / "kemroapp-quib-launcher"), "running program");
        // Every piece was counted, and the length the response announced came with each.
        ASSERT_FALSE(pieces_.empty());
        // Each piece comes with the length of the whole download, not of what remains, so every
        // announced value equals the sum of all pieces.
        for (const auto& [piece, announced] : pieces_) EXPECT_EQ(announced, received()) << signature;
        // Puts 0.1.5 back in use; otherwise the next round would find `current` at 0.1.6 already
        // and prove nothing about the switch.
        std::filesystem::remove(root_ / "current");
        std::filesystem::create_directory_symlink("0.1.5", root_ / "current");
    }

    // A download without a length installs all the same; no length ever comes with its pieces.
    route("/launcher/*.tar.gz", {{"noLength", true}});
    // install() clears the record first, so the pieces checked below belong to this download
    // alone.
    ASSERT_TRUE(install());
    ASSERT_FALSE(pieces_.empty());
    for (const auto& [piece, announced] : pieces_) EXPECT_EQ(announced, std::nullopt);
}

TEST_F(UpdaterTest, EveryRefusalLeavesTheRunningVersionAndTheInstallAsTheyWere) {
    const std::string not_installed = "The update could not be installed: ";
    struct Row {
        nlohmann::json control;
        std::string message;
        // Set for a row whose message ends in the connection's own words; the others have to match
        // in full.
        bool prefix_only = false;
    };
    // The announced size, 600 << 20, is 629145600 bytes against a limit of 536870912. The feed
    // that offers 0.1.5 is refused without the usual prefix, since nothing was wrong and there was
    // simply nothing to install. The archive rows name the archive's own fault, so their
    // signatures were accepted first.
    const Row rows[] = {
        {{{"routes", {{"/launcher/*.tar.gz", {{"status", 404}}}}}},
         not_installed + "Download request failed with status: 404 Not Found"},
        {{{"routes", {{"/launcher/*.tar.gz", {{"truncate", 200}}}}}},
         not_installed + "The download stopped before it was whole: ", true},
        {{{"routes", {{"/launcher/*.tar.gz", {{"announce", 600 << 20}}}}}},
         not_installed + "The download is larger than 512 MiB"},
        {{{"routes", {{"/launcher/*.tar.gz", {{"gzip", true}}}}}},
         not_installed + "the signature does not match the update"},
        {{{"feed", {{"signature", "otherkey"}}}}, not_installed + "the update was signed with another key"},
        {{{"feed", {{"signature", "tampered"}}}}, not_installed + "the signature does not match the update"},
        {{{"feed", {{"signature", "flipsig"}}}}, not_installed + "the signature does not match the update"},
        {{{"feed", {{"signature", "comment"}}}}, not_installed + "the signature's trusted comment does not match it"},
        {{{"feed", {{"signature", "badalgo"}}}}, not_installed + "the signature uses an algorithm the launcher does not know"},
        {{{"feed", {{"signature", "truncated"}}}}, not_installed + "the signature is not a minisign signature"},
        {{{"feed", {{"signedVersion", "0.1.7"}}}},
         not_installed + "the signature is for version 0.1.7, not the version the feed offers"},
        {{{"feed", {{"version", "0.1.5"}}}}, "This is already the newest launcher."},
        {{{"feed", {{"archive", "dotdot"}}}},
         not_installed + "the archive has a path with \"..\": kemroapp-quib-launcher/../../escaped.txt"},
        {{{"feed", {{"archive", "absolute"}}}},
         not_installed + "the archive has an absolute path: /tmp/quib-standin-absolute.txt"},
        {{{"feed", {{"archive", "symlink"}}}},
         not_installed + "the archive has a link that leads out of it: kemroapp-quib-launcher/link"},
        {{{"feed", {{"archive", "linkout"}}}},
         not_installed + "the archive has a link that leads out of it or to nothing: kemroapp-quib-launcher/link"},
        {{{"feed", {{"archive", "fileasdir"}}}},
         not_installed + "the archive has a file where a folder must go: kemroapp-quib-launcher/runtime-file/inside.txt"},
        {{{"feed", {{"archive", "noprogram"}}}}, not_installed + "the archive holds no launcher program"},
    };
    // Taken once, before the first row: a refusal must leave no trace, so the same snapshot holds
    // for all of them.
    const auto before = snapshot(root_);
    for (const auto& row : rows) {
        ASSERT_TRUE(site_->control({{"reset", true}}));
        change(row.control);
        const auto program = install();
        ASSERT_FALSE(program) << row.control.dump();
        if (row.prefix_only) {
            EXPECT_TRUE(program.error().starts_with(row.message)) << program.error();
        } else {
            EXPECT_EQ(program.error(), row.message) << row.control.dump();
        }
        EXPECT_EQ(snapshot(root_), before) << row.control.dump();
    }
    // An absolute path would be written outside the layout, where the snapshots do not look.
    EXPECT_FALSE(std::filesystem::exists("/tmp/quib-standin-absolute.txt"));
}

TEST_F(UpdaterTest, ALauncherOutsideTheInstallLayoutCannotReplaceItself) {
    // Without a second argument the updater searches for the layout itself, starting from the
    // running program, which here is the test in its build folder. The message ends with that
    // folder, so only its beginning is compared.
    const auto program = quib::update::install_update({});
    ASSERT_FALSE(program);
    EXPECT_TRUE(program.error().starts_with("The update could not be installed: this launcher was not installed from a "
                                            "release, so it cannot replace itself (it runs from "))
        << program.error();
}

TEST_F(UpdaterTest, ADownloadBeyondItsLimitIsCutOff) {
    // With no length announced the limit cannot be checked up front, so the download has to be
    // stopped by counting the bytes as they come in.
    route("/launcher/*.tar.gz", {{"noLength", true}});
    auto found = quib::update::fetch_release(*quib::update::choose_feed(), *quib::update::parse_launcher_version("0.1.5"),
                                             quib::update::update_trust());
    // Both layers are needed before (*found)->url may be read: the feed was usable, and it offers
    // a release newer than 0.1.5.
    ASSERT_TRUE(found && *found);
    // The empty argument means that no progress is reported, and 64 takes the place of the default
    // limit, which the second call keeps.
    auto small = quib::update::download_release((*found)->url, layout_.path(), {}, quib::update::update_trust(), 64);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "The download is larger than 64 bytes");
    auto whole = quib::update::download_release((*found)->url, layout_.path(), {}, quib::update::update_trust());
    ASSERT_TRUE(whole) << whole.error();
    // `whole` is still held here, so the downloaded data exists, yet the folder it was put in
    // lists only the layout.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(layout_.path()), std::filesystem::directory_iterator()), 1)
        << "only the layout itself: the download has no name";
}

}  // namespace
