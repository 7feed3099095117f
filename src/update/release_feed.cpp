/*
 * Reads the feed's JSON into a Release, checking from the outside in: the encoding, the JSON, the
 * top-level members, then the entry of one platform. The first check that fails ends the reading
 * with a sentence built by one helper, so a caller gets either a fully filled Release or a
 * refusal, never a half-read one.
 */
#include "update/release_feed.hpp"

#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"
#include "support/url.hpp"
#include "update/release_date.hpp"

namespace quib::update {
namespace {

std::unexpected<std::string> invalid(std::string_view why) {
    return std::unexpected(std::string(kInvalidRelease) + ": " + std::string(why));
}

// Treats a missing member and an explicit null alike, for the optional members.
bool is_present(const support::JsonValue* value) { return value && !value->is_null(); }

}  // namespace

std::string_view this_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
#error "no update platform name for this processor"
#endif
}

std::expected<Release, std::string> read_release(std::string_view body, std::string_view platform) {
    if (!support::is_valid_utf8(body)) return invalid("the feed is not JSON");
    auto parsed = support::parse_strict_json(body);
    if (!parsed) return invalid("the feed is not JSON");
    if (!parsed->is_object()) return invalid("the feed is not a JSON object");
    // The results come in the order of the names asked for, which the indexes below rely on. A
    // missing member is a null pointer, hence the test before each use.
    auto members = support::record_members(*parsed, {"version", "notes", "pub_date", "platforms"});
    if (!members) return invalid("the feed has a " + members.error());
    const auto* version = (*members)[0];
    const auto* notes = (*members)[1];
    const auto* pub_date = (*members)[2];
    const auto* platforms = (*members)[3];

    Release release;
    if (!version || !version->is_string()) return invalid("the feed names no version");
    release.version = std::string(support::trim_unicode_space(version->text));
    if (release.version.empty()) return invalid("the feed's version is blank");
    // Parses the trimmed text, so " 0.1.6 " is read as "0.1.6". The text and the parsed form in
    // the Release therefore agree.
    auto launcher_version = parse_launcher_version(release.version);
    if (!launcher_version) return invalid("the feed's version is not a version number");
    release.parsed = std::move(*launcher_version);

    if (is_present(notes)) {
        if (!notes->is_string()) return invalid("the feed's notes are not text");
        release.notes = notes->text;
    }
    if (is_present(pub_date)) {
        if (!pub_date->is_string()) return invalid("the feed's pub_date is not text");
        release.date = release_date_text(pub_date->text);
        // A date that is given but unreadable refuses the whole release, while a missing one
        // merely leaves the field empty.
        if (!release.date) return invalid("the feed's pub_date is not an RFC 3339 date and time");
    }

    if (!platforms || !platforms->is_object()) return invalid("the feed has no platforms");
    auto ours = support::record_members(*platforms, {platform});
    if (!ours) return invalid("the feed's platforms have a " + ours.error());
    const auto* entry = (*ours)[0];
    if (!entry || !entry->is_object()) return invalid("the feed has no release for " + std::string(platform));
    auto fields = support::record_members(*entry, {"url", "signature"});
    if (!fields) return invalid("the release for " + std::string(platform) + " has a " + fields.error());
    const auto* url = (*fields)[0];
    const auto* signature = (*fields)[1];
    if (!url || !url->is_string()) return invalid("the release has no download address");
    const auto address = support::parse_url(url->text);
    if (!address) return invalid("the release's download address is not a URL");
    if (address->scheme != "https") return invalid("the release's download address is not https");
    // Keeps the parsed address written out again, not the feed's own spelling, so the address that
    // passed the https check is the one handed on.
    release.url = address->href();
    // Trimming serves the blank test alone; the signature is stored below exactly as the feed gave
    // it.
    if (!signature || !signature->is_string() || support::trim_unicode_space(signature->text).empty())
        return invalid("the release carries no signature");
    release.signature = signature->text;
    return release;
}

}  // namespace quib::update
