#pragma once
// Saving a pasted quib token: its form is checked, then the site is asked whether it accepts it,
// and only a token the site accepted is kept. A refused or unchecked token leaves the token file as
// it was.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "social/quib_token.hpp"
#include "social/site_request.hpp"

namespace quib::social {

// Checks `pasted` (trimmed first) with the site at `base` and saves it in `settings_folder` when the
// site accepts it. Blocking: run it on the blocking pool.
std::expected<AccountStatus, std::string> check_and_save_token(const std::filesystem::path& settings_folder,
                                                               std::string_view pasted, std::string_view base,
                                                               const SiteLimits& limits = {});

// quib_account_save {token}
void command_quib_account_save(core::Task task);

}  // namespace quib::social
