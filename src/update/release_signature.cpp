/*
 * Decides whether a downloaded archive may be installed, in an order that matters: the signature
 * is verified over the archive first, and the version in its trusted comment is read after that.
 * That version must then equal the feed's and be above the running one. The first failure ends the
 * check with its phrase.
 */
#include "update/release_signature.hpp"

#include "update/minisign.hpp"

namespace quib::update {

std::expected<std::string, std::string> check_release_signature(std::string_view public_key, std::string_view signature,
                                                                std::span<const unsigned char> archive,
                                                                const LauncherVersion& feed_version,
                                                                const LauncherVersion& running) {
    auto key = read_public_key(public_key);
    if (!key) return std::unexpected("the launcher's own update key is damaged: " + key.error());

    auto parsed = read_signature(signature);
    if (!parsed) return std::unexpected(parsed.error());
    if (auto verified = verify_signature(*key, *parsed, archive); !verified) return std::unexpected(verified.error());

    const auto version_text = signed_version(parsed->trusted_comment);
    if (!version_text) return std::unexpected("the signature does not say which version it is for");
    const auto version = parse_launcher_version(*version_text);
    if (!version) return std::unexpected("the signature names a version that is not a version number");
    if (compare_versions(*version, feed_version) != 0)
        return std::unexpected("the signature is for version " + *version_text + ", not the version the feed offers");
    // Equal counts as not newer: with 0.1.6 running, a signed 0.1.6 compares as 0 and is refused,
    // as is 0.1.5, so a feed cannot lead back to an older release.
    if (compare_versions(*version, running) <= 0)
        return std::unexpected("the signed version " + *version_text + " is not newer than this launcher");
    return *version_text;
}

}  // namespace quib::update
