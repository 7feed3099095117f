#pragma once
// The user's quib account token: its form, the file quib-token in the settings folder that keeps it
// (readable by its owner alone), and the account status the pages are told. The token is read from
// its file afresh for every request that needs it; no copy is kept between commands, and it never
// appears in an answer, a message or a log line.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "platform/app.hpp"

namespace quib::social {

// "quib_" and 40 lower-case hexadecimal digits, 45 bytes in all.
bool is_quib_token(std::string_view text);

std::filesystem::path quib_token_file(const std::filesystem::path& settings_folder);

// The saved token: the file's text, trimmed of Unicode white space, when that has the token's form.
// A missing, unreadable or malformed file (not UTF-8, two tokens, something else beside the token)
// gives none.
std::optional<std::string> read_quib_token(const std::filesystem::path& settings_folder);

// Keeps `token` (already of the token's form) followed by one line feed, mode 0600. The file is
// replaced in one step, so a failed save leaves the token saved before whole; a link in its place
// is replaced, never written through. The error is one of the sentences the page shows.
std::expected<void, std::string> save_quib_token(const std::filesystem::path& settings_folder, std::string_view token);

// Deletes the token file; a file that is not there counts as removed.
std::expected<void, std::string> remove_quib_token(const std::filesystem::path& settings_folder);

// Deletes the token file only while it still holds `token`: a site refusing the token it was sent
// must not take away one saved since, or one it was never sent.
void forget_refused_token(const std::filesystem::path& settings_folder, std::string_view token);

struct AccountStatus {
    bool configured = false;
    std::optional<std::string> label;   // "Token saved" when configured

    bool operator==(const AccountStatus&) const = default;
};

AccountStatus token_saved_status();
AccountStatus signed_out_status();

// {"configured": ..., "label": ...} in this order.
platform::Json account_status_json(const AccountStatus& status);

// The command's answer: the status, or the sentence as its error value.
core::CommandResult resolve_account_status(const std::expected<AccountStatus, std::string>& result);

// quib_account_status: whether a token of the right form is saved; the site is not asked.
core::CommandResult command_quib_account_status(platform::Invocation& call, core::Launcher& launcher);
// quib_account_sign_out: removes the token file.
core::CommandResult command_quib_account_sign_out(platform::Invocation& call, core::Launcher& launcher);

}  // namespace quib::social
