#include "social/account_check.hpp"

#include "core/args.hpp"
#include "core/launcher.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::social {
namespace {

// Only the status of the check counts; the body is never read.
constexpr std::size_t kCheckBodyLimit = 64 * 1024;

}  // namespace

std::expected<AccountStatus, std::string> check_and_save_token(const std::filesystem::path& settings_folder,
                                                               std::string_view pasted, std::string_view base,
                                                               const SiteLimits& limits) {
    const auto trimmed = support::is_valid_utf8(pasted) ? support::trim_unicode_space(pasted) : std::string_view();
    if (!is_quib_token(trimmed)) return std::unexpected(std::string("Paste the quib_ token from your quib account."));
    const std::string token(trimmed);

    SiteLimits check_limits = limits;
    check_limits.body_limit = kCheckBodyLimit;
    auto call = prepare_site_call(std::string(base) + "/api/seeds/mine", "GET", token, check_limits);
    if (!call) return std::unexpected(call.error());
    // The answer must come from the site that was asked: a redirect elsewhere would have the token
    // judged by a site that never saw it.
    call->request.max_redirects = 0;
    // The answer is its status: the check ends with the response's head, so a body that trickles in
    // (or never ends) does not hold "Token saved" back.
    call->request.head_only = true;

    const auto outcome = support::http_send(call->request);
    long status = 0;
    if (outcome) {
        status = outcome->status;
    } else if (outcome.error().kind == support::HttpFailureKind::NoClient) {
        return std::unexpected("The launcher could not open a connection: " + outcome.error().description + ".");
    } else if (outcome.error().status) {
        status = *outcome.error().status;   // the head came; the body is never read
    } else {
        return std::unexpected(unreachable_sentence());
    }

    if (status == 401) return std::unexpected(std::string("That quib token was not accepted."));
    if (!support::is_success_status(status))
        return std::unexpected("The quib could not check that token (" + std::to_string(status) + ").");
    if (auto saved = save_quib_token(settings_folder, token); !saved) return std::unexpected(saved.error());
    return token_saved_status();
}

void command_quib_account_save(core::Task task) {
    auto token = core::arg_string(task.args(), "token", task.command());
    if (!token) return task.answer(std::unexpected(platform::Json(token.error())));
    auto folder = engine::config_dir(task.launcher().engine);
    task.answer_after(
        [folder = std::move(folder), token = std::move(*token)] { return check_and_save_token(folder, token, site_base()); },
        [](platform::JobResult<std::expected<AccountStatus, std::string>> got) -> core::CommandResult {
            if (!got) return resolve_account_status(std::unexpected(unreachable_sentence()));
            return resolve_account_status(*got);
        });
}

}  // namespace quib::social
