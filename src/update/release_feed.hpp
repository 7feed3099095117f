#pragma once
// The update feed's release description:
//   {"version": "0.1.6", "notes": "...", "pub_date": "2026-12-01T09:30:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../file.tar.gz", "signature": "<base64>"}}}
// "notes" and "pub_date" may be missing or null; "signature" is the base64 of the whole minisign
// signature file of the archive at "url". Other members and other platforms are passed over.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/launcher_version.hpp"

namespace quib::update {

struct Release {
    std::string version;                // the feed's version, trimmed of white space
    LauncherVersion parsed;
    std::optional<std::string> notes;
    std::optional<std::string> date;    // in the launcher's date text form
    std::string url;                    // an https address
    std::string signature;              // base64 of the signature file, as the feed gives it
};

// "linux-x86_64" or "linux-aarch64": this build's key among the feed's platforms.
std::string_view this_platform();

// What every failure to read the feed starts with.
inline constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

// The release that `body` describes for `platform`, or the words that refuse it (they begin with
// kInvalidRelease and say what is wrong).
std::expected<Release, std::string> read_release(std::string_view body, std::string_view platform);

}  // namespace quib::update
