#pragma once
// Seed and comment counts for the catalogue's tiles, from the built-in quib site: one request for
// the whole catalogue, and only when that fails as a whole, each app's own social view instead, a
// few at a time. The counts never fail the page: whatever goes wrong, the answer is what could be
// counted, possibly nothing at all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "social/seed_stack.hpp"
#include "support/http_client.hpp"

namespace quib::social {

struct SocialCount {
    std::uint64_t seeds = 0;
    std::uint64_t comments = 0;
    SeedStack stack;

    bool operator==(const SocialCount&) const = default;
};

using SocialCounts = std::map<std::string, SocialCount>;   // by the bytes of the app id

struct CountsLimits {
    std::chrono::milliseconds time_limit{12'000};   // each whole request
    std::size_t body_limit = 2 * 1024 * 1024;
    std::size_t most_at_once = 8;                   // fallback requests in flight
};

using HttpOutcome = std::expected<support::HttpResponse, support::HttpFailure>;

// The ids worth asking for, in the order given (repeats kept): non-empty, only "a"-"z", "0"-"9"
// and "-". Others are dropped without a word.
std::vector<std::string> filter_app_ids(const std::vector<std::string>& ids);

// {seeds, comments, seed_stack(seeds)}
SocialCount social_count(std::uint64_t seeds, std::uint64_t comments);

// The counts of every kept id from the answer to "/api/social/counts", or nothing when that
// request failed as a whole (no answer, a status outside 2xx, a body that is not one JSON object
// with an object "apps"). An id the site does not list counts zero.
std::optional<SocialCounts> counts_from_bulk(const HttpOutcome& outcome, const std::vector<std::string>& ids);

// One app's counts from its social view ("/api/seeds/{id}/social"), or nothing when that request
// failed. The seed count is "seeds", or "thumbs" when the view gives no "seeds".
std::optional<SocialCount> count_from_view(const HttpOutcome& outcome);

std::string bulk_counts_address(std::string_view origin);
std::string app_view_address(std::string_view origin, std::string_view id);

// Asks `origin` for the counts of `ids` (already filtered): the bulk request, then the fallback.
// Every request waits on the runtime's blocking pool; `done` is called once, on a worker thread,
// when the last request has ended.
void count_social(platform::Runtime& runtime, std::string origin, std::vector<std::string> ids, CountsLimits limits,
                  std::function<void(SocialCounts)> done);

// {id: {"seeds", "comments", "stack"}} with the ids in byte order.
platform::Json social_counts_json(const SocialCounts& counts);

// social_counts {ids}: the counts from the built-in site; only a bad argument is an error.
void command_social_counts(core::Task task);

}  // namespace quib::social
