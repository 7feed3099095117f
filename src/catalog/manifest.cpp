#include "catalog/manifest.hpp"

#include "config/app_context.hpp"
#include "core/args.hpp"
#include "platform/app.hpp"
#include "support/app_id.hpp"
#include "support/quoted_text.hpp"
#include "support/strict_json.hpp"

namespace quib::catalog {
namespace {

std::string unreachable(std::string_view origin) {
    return "The catalog at " + std::string(origin) + " could not be reached. Check this computer's network.";
}

std::string no_entry(std::string_view id, long status) {
    return "The catalog has no entry for " + support::quote_safely(id) + " (" + std::to_string(status) + ").";
}

std::string unreadable(std::string_view id) {
    return "The catalog entry for " + support::quote_safely(id) + " is not readable.";
}

}  // namespace

std::string manifest_address(std::string_view origin, std::string_view id) {
    return std::string(origin) + "/manifests/" + std::string(id) + ".json";
}

ManifestResult manifest_outcome(std::string_view origin, std::string_view id,
                                const std::expected<support::HttpResponse, support::HttpFailure>& outcome) {
    using Kind = support::HttpFailureKind;
    if (!outcome) {
        const auto& failure = outcome.error();
        switch (failure.kind) {
        case Kind::NoClient:
            return std::unexpected("The launcher could not open a connection: " + failure.description + ".");
        case Kind::NoResponse:
            return std::unexpected(unreachable(origin));
        case Kind::BodyFailed:
        case Kind::BodyTooLarge:
            // The answer came but its body could not be had: its status still decides first.
            if (failure.status && !support::is_success_status(*failure.status))
                return std::unexpected(no_entry(id, *failure.status));
            return std::unexpected(unreadable(id));
        }
        return std::unexpected(unreachable(origin));
    }
    if (!support::is_success_status(outcome->status)) return std::unexpected(no_entry(id, outcome->status));
    // Read by the strict reader: one JSON value and nothing after it, nested no deeper than the
    // writers that hand it to the page may recurse. A key given twice keeps its last value.
    const auto parsed = support::parse_strict_json(outcome->body);
    if (!parsed) return std::unexpected(unreadable(id));
    auto value = support::plain_json(*parsed);
    if (!value) return std::unexpected(unreadable(id));
    return std::move(*value);
}

ManifestResult fetch_manifest(std::string_view origin, std::string_view app_id, FetchLimits limits) {
    if (!support::is_manifest_app_id(app_id)) return std::unexpected(support::quote_safely(app_id) + " is not an app id.");
    support::HttpRequest request;
    request.url = manifest_address(origin, app_id);
    request.time_limit = limits.time_limit;
    request.body_limit = limits.body_limit;
    return manifest_outcome(origin, app_id, support::http_send(request));
}

void command_quib_manifest(core::Task task) {
    auto id = core::arg_string(task.args(), "id", task.command());
    if (!id) return task.answer(std::unexpected(platform::Json(id.error())));
    // The request waits on the blocking pool; the answer is made once it has ended.
    task.answer_after([id = std::move(*id)] { return fetch_manifest(config::site_origin(), id); },
                      [](platform::JobResult<ManifestResult> manifest) -> core::CommandResult {
                          if (!manifest) return std::unexpected(platform::Json(unreachable(config::site_origin())));
                          if (!*manifest) return std::unexpected(platform::Json(manifest->error()));
                          // The sorted value turns into an ordered one member by member, so its keys stay ascending.
                          return platform::Json(**manifest);
                      });
}

}  // namespace quib::catalog
