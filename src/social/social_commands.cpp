/*
 * Answers the page commands that read an app's social view, toggle a seed and write a comment.
 * Each takes its arguments, looks up the saved token, checks the id and hands one exchange to
 * ask_site, which runs the request on the blocking pool and answers the task when it ends. A wrong
 * argument or a failed exchange goes back as an error sentence; being signed out, an unusable
 * comment or a refusal by the site goes back as a normal answer with a state.
 */
#include "social/social_commands.hpp"

#include "core/args.hpp"
#include "core/launcher.hpp"
#include "social/quib_token.hpp"
#include "social/site_request.hpp"
#include "support/app_id.hpp"
#include "support/quoted_text.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::social {
namespace {

// bad_comment_answer writes this number out in its sentence, so the two must change together.
constexpr std::size_t kMostCommentCharacters = 1000;

platform::Json failed(std::string sentence) { return platform::Json(std::move(sentence)); }

std::string not_an_app_id(std::string_view id) { return support::quote_safely(id) + " is not an app id."; }

// Sends the exchange from the blocking pool; the task answers once it has ended.
void ask_site(core::Task task, SocialExchange exchange) {
    task.answer_after(
        [exchange = std::move(exchange)] { return social_request(exchange, site_base()); },
        [](platform::JobResult<SocialResult> got) -> core::CommandResult {
            // Two layers can fail: the outer one when the job itself gave no result, the inner one
            // when social_request returned its own sentence.
            if (!got) return std::unexpected(failed(unreachable_sentence()));
            if (!*got) return std::unexpected(failed(got->error()));
            return social_answer_json(**got);
        });
}

// The id goes into the path unescaped, so the callers check it with is_social_app_id first;
// "notes" and "seed" give "/api/seeds/notes/seed".
std::string seeds_path(std::string_view id, std::string_view what) {
    return "/api/seeds/" + std::string(id) + "/" + std::string(what);
}

}  // namespace

std::optional<std::string> comment_text(std::string_view typed) {
    if (!support::is_valid_utf8(typed)) return std::nullopt;
    const auto trimmed = support::trim_unicode_space(typed);
    // Counted after trimming, so blank text counts 0 and is refused, and 1000 letters "é" pass
    // although they take 2000 bytes.
    const auto characters = support::utf8_scalar_count(trimmed);
    if (characters == 0 || characters > kMostCommentCharacters) return std::nullopt;
    return std::string(trimmed);
}

std::string comment_body(std::string_view text) {
    platform::Json body = platform::Json::object();
    body["text"] = std::string(text);
    return body.dump();
}

SocialAnswer signed_out_answer() {
    return {"signedOut", "Sign in with a quib token in Settings to give seeds and comment.", std::nullopt};
}

SocialAnswer bad_comment_answer() { return {"error", "Write a comment of 1 to 1000 characters.", std::nullopt}; }

void command_quib_social(core::Task task) {
    auto id = core::arg_string(task.args(), "id", task.command());
    if (!id) return task.answer(std::unexpected(failed(id.error())));
    const auto folder = engine::config_dir(task.launcher().engine);
    if (!support::is_social_app_id(*id)) return task.answer(std::unexpected(failed(not_an_app_id(*id))));
    // Without a token the view is asked for all the same, only without the user's own part.
    ask_site(task, {folder, read_quib_token(folder), "GET", seeds_path(*id, "social"), std::nullopt});
}

void command_quib_seed_toggle(core::Task task) {
    auto id = core::arg_string(task.args(), "id", task.command());
    if (!id) return task.answer(std::unexpected(failed(id.error())));
    const auto folder = engine::config_dir(task.launcher().engine);
    auto token = read_quib_token(folder);
    // Tested before the id, so a signed-out user gets the sign-in answer even when the id is not
    // an app id.
    if (!token) return task.answer(social_answer_json(signed_out_answer()));
    if (!support::is_social_app_id(*id)) return task.answer(std::unexpected(failed(not_an_app_id(*id))));
    ask_site(task, {folder, std::move(token), "POST", seeds_path(*id, "seed"), std::nullopt});
}

void command_quib_comment(core::Task task) {
    auto id = core::arg_string(task.args(), "id", task.command());
    if (!id) return task.answer(std::unexpected(failed(id.error())));
    auto typed = core::arg_string(task.args(), "text", task.command());
    if (!typed) return task.answer(std::unexpected(failed(typed.error())));
    const auto folder = engine::config_dir(task.launcher().engine);
    auto token = read_quib_token(folder);
    if (!token) return task.answer(social_answer_json(signed_out_answer()));
    if (!support::is_social_app_id(*id)) return task.answer(std::unexpected(failed(not_an_app_id(*id))));
    const auto text = comment_text(*typed);
    // Unusable text is an answer with the state "error", unlike the bad id above, which fails the
    // command.
    if (!text) return task.answer(social_answer_json(bad_comment_answer()));
    ask_site(task, {folder, std::move(token), "POST", seeds_path(*id, "comments"), comment_body(*text)});
}

}  // namespace quib::social
