/*
 * Checks the form rule for a quib token and the file that keeps one token per settings folder:
 * reading, saving, removing, and forgetting a refused one. Tests that touch the disk work in a
 * TempFolder of their own and put links, directories or bad text at the path quib_token_file()
 * gives, then look at the bytes, the mode and the number of entries left behind. A save is
 * expected to replace the whole file or leave the old one as it was. The last test pins the JSON
 * of the account status.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../common/temp_folder.hpp"
#include "social/quib_token.hpp"

namespace quib::social {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

// The replace swaps ten characters for ten, so the length stays 5 + 40 = 45 and the token holds
// digits as well as letters.
const std::string kToken = "quib_" + std::string(40, 'a').replace(0, 10, "0123456789");
const std::string kOther = "quib_" + std::string(40, 'f');

// Uses lstat, so a link at the path would report its own mode and not its target's. The mask 07777
// drops the file type bits, which lets a regular file of mode 0600 compare equal to 0600u.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(QuibToken, FormIsQuibUnderscoreAndFortyLowerCaseHexDigits) {
    struct Case {
        std::string text;
        bool token;
    };
    // The two rows built with substr keep the length at 45, so one bad character alone decides
    // them: 20 + 1 + 24 for the tab, 44 + 1 for the control character.
    const Case cases[] = {
        {kToken, true},
        {"quib_" + std::string(40, '0'), true},
        {"quib_" + std::string(39, 'a') + "A", false},    // upper-case hex
        {"quib_" + std::string(39, 'a'), false},          // 44 characters
        {"quib_" + std::string(41, 'a'), false},          // 46 characters
        {"QUIB_" + std::string(40, 'a'), false},
        {"kemr_" + std::string(40, 'a'), false},          // another prefix
        {"quib-" + std::string(40, 'a'), false},
        {"quib_" + std::string(39, 'a') + "g", false},
        {" " + kToken, false},                            // white space is trimmed by callers, not here
        {kToken.substr(0, 20) + "\t" + kToken.substr(21), false},
        {kToken.substr(0, 44) + "\x01", false},           // a control character
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_quib_token(c.text), c.token) << c.text;
}

// White space around the text is dropped, and what remains must be exactly one token. A byte order
// mark is not white space, so it stays and spoils the form. Whatever the cause, the result is
// nullopt with no reason given.
TEST(QuibToken, TheFileIsReadTolerantly) {
    TempFolder dir;
    struct Case {
        std::string contents;
        bool token;
    };
    const Case cases[] = {
        {kToken + "\n", true},
        {kToken, true},
        {kToken + "\r\n", true},
        {"\n\n  " + kToken + "\n\n\n", true},
        {"\xE2\x80\x83" + kToken + "\xC2\xA0", true},   // Unicode white space around it
        {kToken + "\n" + kOther + "\n", false},          // two lines, two tokens
        {kToken + " # mine\n", false},
        {"\xEF\xBB\xBF" + kToken, false},
        {kToken + "\xFF", false},                        // not UTF-8
        {"quib_" + std::string(40, 'A') + "\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        write_text(quib_token_file(dir.path()), c.contents);
        EXPECT_EQ(read_quib_token(dir.path()), c.token ? std::optional<std::string>(kToken) : std::nullopt) << c.contents;
    }
    std::filesystem::remove(quib_token_file(dir.path()));
    EXPECT_EQ(read_quib_token(dir.path()), std::nullopt);
    EXPECT_EQ(read_quib_token(dir / "no-such-folder"), std::nullopt);
    // A link is read where it points (only a text of the token's form ever counts).
    write_text(dir / "elsewhere", kToken + "\n");
    std::filesystem::create_symlink(dir / "elsewhere", quib_token_file(dir.path()));
    EXPECT_EQ(read_quib_token(dir.path()), kToken);
    // This takes away the link and not its target, which frees the name for the directory made
    // next.
    std::filesystem::remove(quib_token_file(dir.path()));
    std::filesystem::create_directory(quib_token_file(dir.path()));
    EXPECT_EQ(read_quib_token(dir.path()), std::nullopt);
}

TEST(QuibToken, SavingWritesTheTokenAndALineFeedAtMode0600) {
    TempFolder dir;
    // Neither deep nor .kemroapps exists yet, so the first save has to make both.
    const auto folder = dir / "deep" / ".kemroapps";
    ASSERT_TRUE(save_quib_token(folder, kToken));
    EXPECT_EQ(read_text(quib_token_file(folder)), kToken + "\n");
    EXPECT_EQ(mode_of(quib_token_file(folder)), 0600u);
    EXPECT_EQ(read_quib_token(folder), kToken);

    // A file someone left readable by others is narrowed.
    ::chmod(quib_token_file(folder).c_str(), 0644);
    ASSERT_TRUE(save_quib_token(folder, kOther));
    EXPECT_EQ(read_text(quib_token_file(folder)), kOther + "\n");
    EXPECT_EQ(mode_of(quib_token_file(folder)), 0600u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(QuibToken, ALinkInItsPlaceIsReplacedNeverWrittenThrough) {
    TempFolder dir;
    const auto elsewhere = dir / "shared" / "public.txt";
    write_text(elsewhere, "notes\n");
    ::chmod(elsewhere.c_str(), 0644);
    const auto folder = dir / ".kemroapps";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(elsewhere, quib_token_file(folder));

    ASSERT_TRUE(save_quib_token(folder, kToken));
    // read_text follows a link, so the contents alone could not show that the link is gone.
    EXPECT_FALSE(std::filesystem::is_symlink(quib_token_file(folder)));
    EXPECT_EQ(read_text(quib_token_file(folder)), kToken + "\n");
    EXPECT_EQ(mode_of(quib_token_file(folder)), 0600u);
    EXPECT_EQ(read_text(elsewhere), "notes\n");
    // A chmod that went through the link would have turned 0644 into 0600 here.
    EXPECT_EQ(mode_of(elsewhere), 0644u);
}

TEST(QuibToken, AFailedSaveLeavesTheOldTokenWhole) {
    TempFolder dir;
    ASSERT_TRUE(save_quib_token(dir.path(), kToken));

    // The disk takes ten bytes and no more: the new token cannot be written whole.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered, so an unprivileged process may raise it again. Ten bytes is
    // less than the 46 of a token and its line feed. With SIGXFSZ ignored, going over the limit
    // fails the write with EFBIG instead of ending the process.
    tight.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The result is held and checked later, once the limit and the handler are back. Both belong
    // to the whole process, and an ASSERT that returned before then would leave them changed for
    // later tests.
    const auto failed = save_quib_token(dir.path(), kOther);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The quib token could not be saved: File too large.");
    EXPECT_EQ(read_text(quib_token_file(dir.path())), kToken + "\n");
    EXPECT_EQ(mode_of(quib_token_file(dir.path())), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    // A folder where the token goes cannot be replaced; a file where the settings folder goes
    // cannot hold one.
    const auto taken = dir / "taken";
    // create_directories also makes taken on the way, so the save gets past the settings folder
    // and fails at the token's own path.
    std::filesystem::create_directories(quib_token_file(taken) / "inside");
    EXPECT_EQ(save_quib_token(taken, kToken).error(), "The quib token could not be saved: Is a directory.");
    write_text(dir / "plain", "x");
    // rfind from position 0 can match only at the start, so this compares the prefix and leaves
    // the system's reason after it open.
    EXPECT_EQ(save_quib_token(dir / "plain", kToken).error().rfind("The settings folder could not be made: ", 0), 0u);
}

TEST(QuibToken, RemovingAMissingFileIsNoFailureAndAFolderIsNotRemoved) {
    TempFolder dir;
    EXPECT_TRUE(remove_quib_token(dir.path()));
    // A missing folder counts like a missing file: the wanted state, no token, already holds.
    EXPECT_TRUE(remove_quib_token(dir / "no-such-folder"));
    ASSERT_TRUE(save_quib_token(dir.path(), kToken));
    EXPECT_TRUE(remove_quib_token(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(quib_token_file(dir.path())));

    std::filesystem::create_directory(quib_token_file(dir.path()));
    // The directory is empty, so a call such as std::filesystem::remove would have deleted it; the
    // error and the check below show that it stays.
    EXPECT_EQ(remove_quib_token(dir.path()).error(), "The quib token could not be removed: Is a directory.");
    EXPECT_TRUE(std::filesystem::is_directory(quib_token_file(dir.path())));
}

// The caller passes the token that was refused, so a late refusal of an earlier token cannot
// delete one saved since: with kToken on disk, forgetting kOther changes nothing.
TEST(QuibToken, ARefusedTokenIsForgottenOnlyWhileTheFileStillHoldsIt) {
    TempFolder dir;
    ASSERT_TRUE(save_quib_token(dir.path(), kToken));
    forget_refused_token(dir.path(), kOther);
    EXPECT_EQ(read_quib_token(dir.path()), kToken);
    forget_refused_token(dir.path(), kToken);
    EXPECT_FALSE(std::filesystem::exists(quib_token_file(dir.path())));
    forget_refused_token(dir.path(), kToken);   // already gone: nothing to do
}

TEST(AccountStatus, IsWrittenConfiguredThenLabel) {
    EXPECT_EQ(account_status_json(token_saved_status()).dump(), R"({"configured":true,"label":"Token saved"})");
    EXPECT_EQ(account_status_json(signed_out_status()).dump(), R"({"configured":false,"label":null})");
    // The plain error text comes out as a JSON string, so its dump carries the quotes.
    EXPECT_EQ(resolve_account_status(std::unexpected(std::string("No."))).error().dump(), R"("No.")");
}

}  // namespace
}  // namespace quib::social
