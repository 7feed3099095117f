#pragma once
// Whether a downloaded release may be installed: its signature verifies against the launcher's
// built-in key, and the version its trusted comment names is the feed's version and newer than the
// running launcher. Only then is anything unpacked.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "update/launcher_version.hpp"

namespace quib::update {

// `public_key`: the base64 of the minisign public-key file (the built-in key); `signature`: the
// base64 of the signature file, as the feed carries it; `archive`: the downloaded bytes. Gives the
// signed version's text, which names the new version's folder. The failure is a short phrase.
std::expected<std::string, std::string> check_release_signature(std::string_view public_key, std::string_view signature,
                                                                std::span<const unsigned char> archive,
                                                                const LauncherVersion& feed_version,
                                                                const LauncherVersion& running);

}  // namespace quib::update
