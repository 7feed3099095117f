#pragma once
// The card's conversation with the quib site: an app's seeds and comments read, a seed given or
// taken back, a comment written. Each command checks what it was given, takes the saved token from
// its file and hands one request to `social_request`; the answer goes back to the page as it is.

#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "social/social_answer.hpp"

namespace quib::social {

// The comment as it is sent: trimmed of Unicode white space and from 1 to 1000 characters long
// (characters, not bytes); none otherwise.
std::optional<std::string> comment_text(std::string_view typed);

// {"text": comment}
std::string comment_body(std::string_view text);

// The answers made without asking the site.
SocialAnswer signed_out_answer();
SocialAnswer bad_comment_answer();

// quib_social {id}: the app's view, with the token when one is saved.
void command_quib_social(core::Task task);
// quib_seed_toggle {id}: gives or takes back the user's seed, as the site decides.
void command_quib_seed_toggle(core::Task task);
// quib_comment {id, text}: writes a comment.
void command_quib_comment(core::Task task);

}  // namespace quib::social
