#pragma once
// The quib site's social view of one app as the launcher reads it, and the answer the social
// commands give the pages. A view is read whole or not at all: one unreadable member, a member of a
// record given twice or a missing required member makes the whole view unreadable, so no half-read
// view ever reaches a page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "social/seed_stack.hpp"
#include "support/strict_json.hpp"

namespace quib::social {

struct Author {
    std::optional<std::string> handle;
    std::string name;
    std::optional<std::string> avatar;   // passed on as the site gives it

    bool operator==(const Author&) const = default;
};

struct Comment {
    std::string id;
    Author author;
    std::string text;
    std::string at;           // when it was written, as the site gives it; passed on unread
    bool canDelete = false;   // passed on; nothing in the launcher acts on it

    bool operator==(const Comment&) const = default;
};

// The site's view; only read, never written.
struct QuibView {
    std::optional<std::uint64_t> seeds;
    std::optional<std::uint64_t> thumbs;   // the older name of the seed count
    bool mine = false;                     // the signed-in user has given a seed
    std::vector<Comment> comments;

    bool operator==(const QuibView&) const = default;
};

// The launcher's own form of a view.
struct Social {
    std::uint64_t seeds = 0;
    bool mine = false;
    std::vector<Comment> comments;
    SeedStack stack;

    bool operator==(const Social&) const = default;
};

// What quib_social, quib_seed_toggle and quib_comment answer.
struct SocialAnswer {
    std::string state;                    // "ok", "signedOut", "unverified", "rateLimited" or "error"
    std::optional<std::string> message;   // none with "ok"
    std::optional<Social> social;         // only with "ok"
};

// Each record comes as an object matched by key (other keys passed over) or as an array in its
// field order: a view of up to four values, a comment of four or five (only canDelete may be left
// off), an author of exactly three (handle, name, avatar).
support::Read<std::optional<std::uint64_t>> read_opt_u64(const support::JsonValue& value);
support::Read<Author> read_author(const support::JsonValue& value);
support::Read<Comment> read_comment(const support::JsonValue& value);
support::Read<QuibView> read_quib_view(const support::JsonValue& value);

// The view from the whole text of an answer (one JSON value, white space around it, nothing else).
support::Read<QuibView> parse_quib_view(std::string_view text);

// The view as the pages get it: "seeds" when the site gave it (also 0), else "thumbs", else 0.
Social social_of(const QuibView& view);

platform::Json comment_json(const Comment& comment);
platform::Json social_json(const Social& social);
// {"state", "message", "social"} in this order, each record member by member in its field order.
platform::Json social_answer_json(const SocialAnswer& answer);

}  // namespace quib::social
