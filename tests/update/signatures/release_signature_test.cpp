/*
 * Checks release signatures against ones made by the real minisign program, which must be
 * installed at /usr/bin/minisign. The fixture makes two key pairs and one payload for the whole
 * suite; tests then call sign() to get a signature file, may damage it with edited(), and pass it
 * to check(). That helper wraps key and signature in base64, as the feed carries them, and runs
 * the check as a launcher of version 0.1.5. A pass returns the version text from the signed
 * comment, and a refusal returns a sentence that the tests compare word for word.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <random>

#include "../../common/temp_folder.hpp"
#include "support/child_process.hpp"
#include "update/minisign.hpp"
#include "update/release_signature.hpp"

namespace {

using quib::test::read_text;
using quib::test::write_text;

std::string base64(std::string_view bytes) {
    // The length libsodium reports includes room for a terminating zero, which is cut off again
    // below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);   // the terminating zero
    return out;
}

std::string unbase64(std::string_view text) {
    // Decoded bytes are never more than the base64 characters they came from, so the text's own
    // size is room enough; `length` then gives the real size.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// Returns void because the ASSERT macros can only be used in such functions. A failure is recorded
// and ends this helper, not the test that called it.
void run_minisign(std::vector<std::string> args) {
    quib::support::ChildCommand command;
    command.program = "/usr/bin/minisign";
    command.args = std::move(args);
    auto child = quib::support::ChildProcess::spawn(command);
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status && status->success()) << "minisign failed";
}

// The signature file's lines, changed by `edit`, written back.
std::string edited(const std::string& signature, const std::function<void(std::vector<std::string>&)>& edit) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < signature.size()) {
        const auto end = signature.find('\n', start);
        // With no final newline `end` is npos, and substr then stops at the end of the text. The
        // last line is kept, and gains a newline when written back.
        lines.push_back(signature.substr(start, end - start));
        start = end == std::string::npos ? signature.size() : end + 1;
    }
    edit(lines);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made once for the suite and shared through a static pointer, so tests may read the keys
        // and payload but must not change them.
        folder_ = new quib::test::TempFolder();
        for (const char* name : {"ours", "other"}) {
            // -W makes keys without a password, so neither this call nor the later signing waits
            // for someone to type one.
            run_minisign({"-G", "-W", "-p", (*folder_ / (std::string(name) + ".pub")).string(), "-s",
                          (*folder_ / (std::string(name) + ".key")).string()});
        }
        std::string payload(200'000, '\0');
        // The fixed seed gives the same payload on each run, so a failure can be repeated.
        std::mt19937 random(7);
        for (char& c : payload) c = static_cast<char>(random());
        write_text(*folder_ / "payload", payload);
    }
    static void TearDownTestSuite() { delete folder_; }

    // The signature file (as the feed carries it: base64) over `file`.
    static std::string sign(const std::string& key, const std::string& comment, bool legacy, const std::string& file = "payload") {
        // A fresh number for each signature keeps several signatures made in one test from
        // overwriting each other.
        const auto out = *folder_ / ("sig-" + std::to_string(counter_++));
        std::vector<std::string> args = {"-S", "-s", (*folder_ / (key + ".key")).string(), "-m", (*folder_ / file).string(),
                                         "-x", out.string(), "-t", comment};
        // Without -l minisign signs a hash of the file; with it, the older form signs the file's
        // bytes directly.
        if (legacy) args.insert(args.begin() + 1, "-l");
        run_minisign(args);
        return read_text(out);
    }
    static std::string payload() { return read_text(*folder_ / "payload"); }
    static std::string public_key() { return base64(read_text(*folder_ / "ours.pub")); }

    static std::expected<std::string, std::string> check(const std::string& signature_file, const std::string& message,
                                                         const char* feed_version = "0.1.6") {
        // The signed version has to equal `feed_version` and be newer than the fixed 0.1.5. Both
        // parse results are dereferenced unchecked, so `feed_version` must be a proper version
        // number.
        return quib::update::check_release_signature(
            public_key(), base64(signature_file),
            std::span(reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            *quib::update::parse_launcher_version(feed_version), *quib::update::parse_launcher_version("0.1.5"));
    }

    static inline quib::test::TempFolder* folder_ = nullptr;
    static inline int counter_ = 0;
};

constexpr const char* kSigned016 = "timestamp:1764581400\tfile:kemroapp-quib-launcher-0.1.6-linux-x86_64.tar.gz\tversion:0.1.6";

TEST_F(SignatureTest, BothWaysMinisignSignsAreAccepted) {
    for (bool legacy : {false, true}) {
        const auto signature = sign("ours", kSigned016, legacy);
        const auto checked = check(signature, payload());
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(*checked, "0.1.6");
        const auto parsed = quib::update::read_signature_file(signature);
        ASSERT_TRUE(parsed);
        // The parsed comment comes without the "trusted comment: " label that starts its line in
        // the file.
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, kSigned016);
    }
    // "1.0" and "1.0.0" are one version: the signed text names the folder.
    const auto longer = check(sign("ours", "version:0.1.6.0", false), payload());
    ASSERT_TRUE(longer) << longer.error();
    EXPECT_EQ(*longer, "0.1.6.0");
}

TEST_F(SignatureTest, EveryChangeAndEveryOtherKeyIsRefused) {
    const std::string good = sign("ours", kSigned016, false);
    const std::string legacy = sign("ours", kSigned016, true);
    std::string flipped_file = payload();
    // One bit changes and the size stays the same, so only the signature itself can reveal the
    // difference.
    flipped_file[123'456] = static_cast<char>(flipped_file[123'456] ^ 0x01);
    auto flip_signature = [](std::vector<std::string>& lines) {
        auto head = unbase64(lines[1]);
        head[40] = static_cast<char>(head[40] ^ 0x01);
        lines[1] = base64(head);
    };
    struct Row {
        const char* what;
        std::string signature;
        std::string message;
        const char* feed_version;
        const char* refusal;
    };
    // The rows also fix which check speaks first. The changed comment names 0.1.9 while the feed
    // says 0.1.6, yet the refusal is about the comment, so its text is not relied on before its
    // own signature holds. For 0.1.5 and 0.1.4 the feed version is set to match the signed one;
    // otherwise the mismatch sentence would come before the "not newer" one. Two version fields
    // are refused like none at all, rather than picking one.
    const Row rows[] = {
        {"another key", sign("other", kSigned016, false), payload(), "0.1.6", "the update was signed with another key"},
        {"a flipped byte in the file", good, flipped_file, "0.1.6", "the signature does not match the update"},
        {"a flipped byte in the file, legacy form", legacy, flipped_file, "0.1.6", "the signature does not match the update"},
        {"a flipped byte in the signature", edited(good, flip_signature), payload(), "0.1.6",
         "the signature does not match the update"},
        {"a changed trusted comment",
         edited(good, [](auto& lines) { lines[2] = "trusted comment: timestamp:1764581400\tversion:0.1.9"; }), payload(),
         "0.1.6", "the signature's trusted comment does not match it"},
        {"an unknown algorithm",
         edited(good, [](auto& lines) { auto head = unbase64(lines[1]); head[1] = 'x'; lines[1] = base64(head); }),
         payload(), "0.1.6", "the signature uses an algorithm the launcher does not know"},
        {"a truncated signature", good.substr(0, good.size() / 2), payload(), "0.1.6",
         "the signature is not a minisign signature"},
        {"a truncated signature line", edited(good, [](auto& lines) { lines[3].resize(20); }), payload(), "0.1.6",
         "the signature is not a minisign signature"},
        {"an empty signature", "", payload(), "0.1.6", "the signature is not a minisign signature"},
        {"another version than the feed's", sign("ours", "version:0.1.7", false), payload(), "0.1.6",
         "the signature is for version 0.1.7, not the version the feed offers"},
        {"the running version again", sign("ours", "version:0.1.5", false), payload(), "0.1.5",
         "the signed version 0.1.5 is not newer than this launcher"},
        {"an older version", sign("ours", "version:0.1.4", true), payload(), "0.1.4",
         "the signed version 0.1.4 is not newer than this launcher"},
        {"no version at all", sign("ours", "timestamp:1764581400\tfile:x.tar.gz", false), payload(), "0.1.6",
         "the signature does not say which version it is for"},
        {"two versions", sign("ours", "version:0.1.6\tversion:0.1.7", false), payload(), "0.1.6",
         "the signature does not say which version it is for"},
        {"a version that is none", sign("ours", "version:latest", false), payload(), "0.1.6",
         "the signature names a version that is not a version number"},
    };
    for (const auto& row : rows) {
        const auto checked = check(row.signature, row.message, row.feed_version);
        ASSERT_FALSE(checked) << row.what;
        EXPECT_EQ(checked.error(), row.refusal) << row.what;
    }
}

TEST_F(SignatureTest, TheBuiltInKeyFormIsTheBase64OfTheKeyFile) {
    const auto key = quib::update::read_public_key(public_key());
    ASSERT_TRUE(key) << key.error();
    // The key id in the file's comment (minisign leaves out its leading zeros) is the id bytes read as
    // a little-endian number.
    const std::string file = read_text(*folder_ / "ours.pub");
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(file.starts_with(prefix)) << file;
    std::uint64_t value = 0;
    // Starts from the last byte because it is the most significant. Id bytes 01 02 followed by six
    // zeros give 2, then 2 * 256 + 1 = 513, which is hex 201. Comparing numbers, not text, makes
    // the dropped zeros harmless.
    for (int i = 7; i >= 0; --i) value = value * 256 + key->id[static_cast<std::size_t>(i)];
    EXPECT_EQ(std::stoull(file.substr(prefix.size(), file.find('\n') - prefix.size()), nullptr, 16), value) << file;

    EXPECT_FALSE(quib::update::read_public_key("not base64!"));
    // This is valid base64 around a two-line file, but AAAA decodes to just three bytes, too few
    // for a key. The outer form alone is therefore not enough.
    EXPECT_FALSE(quib::update::read_public_key(base64("untrusted comment: x\nAAAA\n")));
}

}  // namespace
