/*
 * Keeps one account token in a file in the settings folder and answers the two account commands
 * from it. A read passes through is_quib_token, so callers get a token of the right form or
 * nothing, while a save leaves that check to its caller. No state is held here: the file is the
 * only record, so a save or a removal shows in the next read.
 */
#include "social/quib_token.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/launcher.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::social {
namespace {

constexpr std::string_view kTokenPrefix = "quib_";
constexpr std::size_t kTokenDigits = 40;
// A token file is 46 bytes; a file many times that size holds no token, whatever it holds.
constexpr std::size_t kMostTokenFileBytes = 64 * 1024;

// Plain range comparisons do not depend on the locale; upper-case A to F are refused.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_quib_token(std::string_view text) {
    // The exact length, 5 + 40 = 45, is tested first, so the substr below starts inside the text
    // and only a run of forty characters reaches the digit test.
    if (text.size() != kTokenPrefix.size() + kTokenDigits || !text.starts_with(kTokenPrefix)) return false;
    const auto digits = text.substr(kTokenPrefix.size());
    return std::all_of(digits.begin(), digits.end(), is_lower_hex);
}

std::filesystem::path quib_token_file(const std::filesystem::path& settings_folder) {
    return settings_folder / "quib-token";
}

std::optional<std::string> read_quib_token(const std::filesystem::path& settings_folder) {
    const auto text = support::read_small_file(quib_token_file(settings_folder), kMostTokenFileBytes);
    // The UTF-8 check comes before the trim, which works on Unicode characters. The trim takes off
    // the line feed that save_quib_token adds: 46 bytes in the file become the 45 the form check
    // wants.
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    const auto token = support::trim_unicode_space(*text);
    if (!is_quib_token(token)) return std::nullopt;
    return std::string(token);
}

std::expected<void, std::string> save_quib_token(const std::filesystem::path& settings_folder, std::string_view token) {
    std::string contents(token);
    contents += '\n';
    const auto written = support::write_private_file_atomically(quib_token_file(settings_folder), contents);
    if (written) return {};
    const auto& fault = written.error();
    switch (fault.step) {
        case support::PrivateWriteStep::folder:
            return std::unexpected("The settings folder could not be made: " + fault.text + ".");
        case support::PrivateWriteStep::permissions:
            return std::unexpected("The quib token permissions could not be set: " + fault.text + ".");
        // Shares the sentence after the switch, so each path returns an error.
        case support::PrivateWriteStep::file:
            break;
    }
    return std::unexpected("The quib token could not be saved: " + fault.text + ".");
}

std::expected<void, std::string> remove_quib_token(const std::filesystem::path& settings_folder) {
    // unlink, not a general remove: a folder in the token's place is not the token, and stays.
    if (::unlink(quib_token_file(settings_folder).c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected("The quib token could not be removed: " + std::string(std::strerror(errno)) + ".");
}

void forget_refused_token(const std::filesystem::path& settings_folder, std::string_view token) {
    const auto saved = read_quib_token(settings_folder);
    // Compared with the file as it is now: if token A was sent and B was saved while the answer
    // was awaited, B stays. A failed removal is passed over, and the refused token is then still
    // there for the next read.
    if (saved && *saved == token) (void)remove_quib_token(settings_folder);
}

AccountStatus token_saved_status() { return {true, "Token saved"}; }
AccountStatus signed_out_status() { return {false, std::nullopt}; }

platform::Json account_status_json(const AccountStatus& status) {
    platform::Json out = platform::Json::object();
    out["configured"] = status.configured;
    // An absent label is written as null, so both keys are present in either state.
    out["label"] = status.label ? platform::Json(*status.label) : platform::Json(nullptr);
    return out;
}

core::CommandResult resolve_account_status(const std::expected<AccountStatus, std::string>& result) {
    if (!result) return std::unexpected(platform::Json(result.error()));
    return account_status_json(*result);
}

core::CommandResult command_quib_account_status(platform::Invocation&, core::Launcher& launcher) {
    // A malformed token file counts as signed out, just like a missing one.
    const bool saved = read_quib_token(engine::config_dir(launcher.engine)).has_value();
    return resolve_account_status(saved ? token_saved_status() : signed_out_status());
}

// Signing out when no token is saved succeeds too, since remove_quib_token counts a missing file
// as removed.
core::CommandResult command_quib_account_sign_out(platform::Invocation&, core::Launcher& launcher) {
    const auto removed = remove_quib_token(engine::config_dir(launcher.engine));
    if (!removed) return resolve_account_status(std::unexpected(removed.error()));
    return resolve_account_status(signed_out_status());
}

}  // namespace quib::social
