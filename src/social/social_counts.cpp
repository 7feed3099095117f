#include "social/social_counts.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>

#include "config/app_context.hpp"
#include "core/args.hpp"
#include "support/app_id.hpp"
#include "support/strict_json.hpp"

namespace quib::social {
namespace {

using support::JsonValue;

// A count as the site may give it: a whole number from 0 counts as itself, a list as its length,
// and anything else (missing, null, negative, a fraction, a text) as nothing.
std::uint64_t read_count(const JsonValue* value) {
    if (!value) return 0;
    if (value->kind == JsonValue::Kind::whole) return value->whole;
    if (value->is_array()) return value->items.size();
    return 0;
}

// The whole body as one JSON value, when the request answered with a 2xx status.
std::optional<JsonValue> successful_json(const HttpOutcome& outcome) {
    if (!outcome || !support::is_success_status(outcome->status)) return std::nullopt;
    auto parsed = support::parse_strict_json(outcome->body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

bool is_filled_object(const JsonValue& value) { return value.is_object() && !value.members.empty(); }

SocialCount app_entry_count(const JsonValue* entry) {
    if (!entry || !is_filled_object(*entry)) return social_count(0, 0);
    auto members = support::record_members(*entry, {"seeds", "comments"});
    if (!members) return social_count(0, 0);   // a count given twice says nothing for sure
    return social_count(read_count((*members)[0]), read_count((*members)[1]));
}

// The fallback of one call: every kept id asked for on its own, at most `most_at_once` at a time.
// Each request that ends starts the next one; the last to end gives the answer.
class Fallback : public std::enable_shared_from_this<Fallback> {
public:
    Fallback(platform::Runtime& runtime, std::string origin, std::vector<std::string> ids, CountsLimits limits,
             std::function<void(SocialCounts)> done)
        : runtime_(runtime), origin_(std::move(origin)), ids_(std::move(ids)), limits_(limits),
          done_(std::move(done)), results_(ids_.size()) {}

    void start() {
        if (ids_.empty()) return done_({});
        const std::size_t first = std::min(std::max<std::size_t>(limits_.most_at_once, 1), ids_.size());
        for (std::size_t i = 0; i < first; ++i) ask_next();
    }

private:
    void ask_next() {
        std::size_t index = 0;
        {
            std::scoped_lock lock(mutex_);
            if (next_ == ids_.size()) return;
            index = next_++;
        }
        support::HttpRequest request;
        request.url = app_view_address(origin_, ids_[index]);
        request.time_limit = limits_.time_limit;
        request.body_limit = limits_.body_limit;
        runtime_.blocking_then([request = std::move(request)] { return count_from_view(support::http_send(request)); },
                               [self = shared_from_this(), index](platform::JobResult<std::optional<SocialCount>> got) {
                                   self->ended(index, got ? std::move(*got) : std::nullopt);
                               });
    }

    void ended(std::size_t index, std::optional<SocialCount> count) {
        bool last = false;
        {
            std::scoped_lock lock(mutex_);
            results_[index] = std::move(count);
            last = ++ended_ == ids_.size();
        }
        if (!last) return ask_next();
        // In the order of the ids, so a later result for a repeated id replaces an earlier one.
        SocialCounts counts;
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            if (results_[i]) counts[ids_[i]] = std::move(*results_[i]);
        }
        done_(std::move(counts));
    }

    platform::Runtime& runtime_;
    const std::string origin_;
    const std::vector<std::string> ids_;
    const CountsLimits limits_;
    std::function<void(SocialCounts)> done_;
    std::mutex mutex_;
    std::vector<std::optional<SocialCount>> results_;
    std::size_t next_ = 0;
    std::size_t ended_ = 0;
};

}  // namespace

std::vector<std::string> filter_app_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    // The same rule as the catalogue's own file names: the ids only name paths on the site.
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept),
                 [](const std::string& id) { return support::is_manifest_app_id(id); });
    return kept;
}

SocialCount social_count(std::uint64_t seeds, std::uint64_t comments) { return {seeds, comments, seed_stack(seeds)}; }

std::optional<SocialCounts> counts_from_bulk(const HttpOutcome& outcome, const std::vector<std::string>& ids) {
    const auto body = successful_json(outcome);
    if (!body || !is_filled_object(*body)) return std::nullopt;
    auto top = support::record_members(*body, {"apps"});
    if (!top || !(*top)[0] || !(*top)[0]->is_object()) return std::nullopt;
    const JsonValue& apps = *(*top)[0];
    SocialCounts counts;
    for (const auto& id : ids) counts[id] = app_entry_count(support::last_member(apps, id));
    return counts;
}

std::optional<SocialCount> count_from_view(const HttpOutcome& outcome) {
    const auto view = successful_json(outcome);
    if (!view) return std::nullopt;
    if (!is_filled_object(*view)) return social_count(0, 0);
    auto members = support::record_members(*view, {"seeds", "thumbs", "comments"});
    if (!members) return std::nullopt;   // a view with a key given twice does not read
    const JsonValue* seeds = (*members)[0];
    const JsonValue* thumbs = (*members)[1];
    const bool has_seeds = seeds && !seeds->is_null();
    return social_count(read_count(has_seeds ? seeds : thumbs), read_count((*members)[2]));
}

std::string bulk_counts_address(std::string_view origin) { return std::string(origin) + "/api/social/counts"; }

std::string app_view_address(std::string_view origin, std::string_view id) {
    return std::string(origin) + "/api/seeds/" + std::string(id) + "/social";
}

void count_social(platform::Runtime& runtime, std::string origin, std::vector<std::string> ids, CountsLimits limits,
                  std::function<void(SocialCounts)> done) {
    if (ids.empty()) return done({});
    support::HttpRequest request;
    request.url = bulk_counts_address(origin);
    request.time_limit = limits.time_limit;
    request.body_limit = limits.body_limit;
    runtime.blocking_then(
        [request = std::move(request), ids] { return counts_from_bulk(support::http_send(request), ids); },
        [&runtime, origin = std::move(origin), ids, limits, done = std::move(done)](
            platform::JobResult<std::optional<SocialCounts>> bulk) mutable {
            if (bulk && *bulk) return done(std::move(**bulk));
            std::make_shared<Fallback>(runtime, std::move(origin), std::move(ids), limits, std::move(done))->start();
        });
}

platform::Json social_counts_json(const SocialCounts& counts) {
    platform::Json out = platform::Json::object();
    for (const auto& [id, count] : counts) {
        platform::Json record = platform::Json::object();
        record["seeds"] = count.seeds;
        record["comments"] = count.comments;
        record["stack"] = seed_stack_json(count.stack);
        out[id] = std::move(record);
    }
    return out;
}

void command_social_counts(core::Task task) {
    auto ids = core::arg_string_list(task.args(), "ids", task.command());
    if (!ids) return task.answer(std::unexpected(platform::Json(ids.error())));
    // Always the built-in site: the override some social requests follow does not apply to counts.
    count_social(task.app().runtime(), std::string(config::site_origin()), filter_app_ids(*ids), CountsLimits{},
                 [task](SocialCounts counts) { task.answer(social_counts_json(counts)); });
}

}  // namespace quib::social
