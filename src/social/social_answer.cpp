/*
 * Reads the site's social view from JSON text into typed records, settles it into the launcher's
 * own form and writes that form out as JSON for the pages. Data goes from parse_quib_view through
 * read_quib_view and the readers of comments and authors, then through social_of to the writers.
 * The first member that does not read ends the whole read, and its reason is handed up through the
 * callers.
 */
#include "social/social_answer.hpp"

#include "social/record_slots.hpp"

namespace quib::social {
namespace {

using support::JsonValue;
using support::Read;

Read<std::vector<Comment>> read_comments(const JsonValue& value) {
    if (!value.is_array()) return support::wrong_type("a list of comments", value);
    std::vector<Comment> comments;
    comments.reserve(value.items.size());
    // Positions count from 0: an unreadable second comment is refused with "at position 1, "
    // before its own reason, and the comments already read are dropped.
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        auto comment = read_comment(value.items[i]);
        if (!comment) return support::refuse("at position " + std::to_string(i) + ", " + comment.error());
        comments.push_back(std::move(*comment));
    }
    return comments;
}

platform::Json text_or_null(const std::optional<std::string>& text) {
    return text ? platform::Json(*text) : platform::Json(nullptr);
}

}  // namespace

Read<std::optional<std::uint64_t>> read_opt_u64(const JsonValue& value) {
    // A null is a good read that holds no number, which lets social_of fall back to another count;
    // a value read_u64 rejects fails the view.
    if (value.is_null()) return std::optional<std::uint64_t>{};
    auto number = support::read_u64(value);
    if (!number) return support::refuse(number.error());
    return std::optional<std::uint64_t>{*number};
}

Read<Author> read_author(const JsonValue& value) {
    // The order of the names fixes the slot numbers used below and the order of the array form; 3
    // is the fewest values an array may hold.
    auto slots = record_slots(value, {"handle", "name", "avatar"}, 3, "an author");
    if (!slots) return support::refuse(slots.error());
    const auto& s = *slots;
    Author author;
    if (auto r = read_member(s[0], "handle", author.handle, support::read_opt_string)) return std::move(*r);
    if (auto r = read_required(s[1], "name", author.name, support::read_string)) return std::move(*r);
    if (auto r = read_member(s[2], "avatar", author.avatar, support::read_opt_string)) return std::move(*r);
    return author;
}

Read<Comment> read_comment(const JsonValue& value) {
    // The least length is 4 for five names, so an array may drop canDelete, which has to stay last
    // for that.
    auto slots = record_slots(value, {"id", "author", "text", "at", "canDelete"}, 4, "a comment");
    if (!slots) return support::refuse(slots.error());
    const auto& s = *slots;
    Comment comment;
    if (auto r = read_required(s[0], "id", comment.id, support::read_string)) return std::move(*r);
    if (auto r = read_required(s[1], "author", comment.author, read_author)) return std::move(*r);
    if (auto r = read_required(s[2], "text", comment.text, support::read_string)) return std::move(*r);
    if (auto r = read_required(s[3], "at", comment.at, support::read_string)) return std::move(*r);
    if (auto r = read_member(s[4], "canDelete", comment.canDelete, support::read_bool)) return std::move(*r);
    return comment;
}

Read<QuibView> read_quib_view(const JsonValue& value) {
    // With a least length of 0 and no read_required below, an empty object or array is a readable
    // view, which social_of turns into 0 seeds and no comments.
    auto slots = record_slots(value, {"seeds", "thumbs", "mine", "comments"}, 0, "a social view");
    if (!slots) return support::refuse(slots.error());
    const auto& s = *slots;
    QuibView view;
    if (auto r = read_member(s[0], "seeds", view.seeds, read_opt_u64)) return std::move(*r);
    if (auto r = read_member(s[1], "thumbs", view.thumbs, read_opt_u64)) return std::move(*r);
    if (auto r = read_member(s[2], "mine", view.mine, support::read_bool)) return std::move(*r);
    if (auto r = read_member(s[3], "comments", view.comments, read_comments)) return std::move(*r);
    return view;
}

Read<QuibView> parse_quib_view(std::string_view text) {
    auto parsed = support::parse_strict_json(text);
    if (!parsed) return support::refuse(parsed.error());
    return read_quib_view(*parsed);
}

Social social_of(const QuibView& view) {
    Social social;
    // A given 0 counts as given: seeds 0 with thumbs 7 gives 0, while no seeds with thumbs 7 gives
    // 7.
    social.seeds = view.seeds ? *view.seeds : view.thumbs.value_or(0);
    social.mine = view.mine;
    social.comments = view.comments;
    // Built from the count settled above, so the stack also fits a count taken from thumbs.
    social.stack = seed_stack(social.seeds);
    return social;
}

platform::Json comment_json(const Comment& comment) {
    platform::Json author = platform::Json::object();
    author["handle"] = text_or_null(comment.author.handle);
    author["name"] = comment.author.name;
    author["avatar"] = text_or_null(comment.author.avatar);
    platform::Json out = platform::Json::object();
    out["id"] = comment.id;
    out["author"] = std::move(author);
    out["text"] = comment.text;
    out["at"] = comment.at;
    out["canDelete"] = comment.canDelete;
    return out;
}

platform::Json social_json(const Social& social) {
    platform::Json out = platform::Json::object();
    out["seeds"] = social.seeds;
    out["mine"] = social.mine;
    // Set before the loop so that a view without comments still goes out with an empty list.
    out["comments"] = platform::Json::array();
    for (const auto& comment : social.comments) out["comments"].push_back(comment_json(comment));
    out["stack"] = seed_stack_json(social.stack);
    return out;
}

platform::Json social_answer_json(const SocialAnswer& answer) {
    platform::Json out = platform::Json::object();
    out["state"] = answer.state;
    out["message"] = text_or_null(answer.message);
    out["social"] = answer.social ? social_json(*answer.social) : platform::Json(nullptr);
    return out;
}

}  // namespace quib::social
