#pragma once
// App manifests from the catalogue site: the JSON document at "{origin}/manifests/{id}.json".
// The launcher does not check a manifest's shape; whatever JSON the site gives is passed on.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "support/http_client.hpp"

namespace quib::catalog {

// How long one catalogue request may take and how much body it may hold.
struct FetchLimits {
    std::chrono::milliseconds time_limit;
    std::size_t body_limit;
};

inline constexpr FetchLimits kManifestLimits{std::chrono::seconds(20), 2 * 1024 * 1024};

using ManifestResult = std::expected<nlohmann::json, std::string>;

// "{origin}/manifests/{id}.json"
std::string manifest_address(std::string_view origin, std::string_view id);

// The manifest or the sentence for the user, from what the request gave.
ManifestResult manifest_outcome(std::string_view origin, std::string_view id,
                                const std::expected<support::HttpResponse, support::HttpFailure>& outcome);

// Checks the id (nothing is sent for a bad one), GETs the manifest from `origin` and parses it.
// Blocks for the request: call it from a task.
ManifestResult fetch_manifest(std::string_view origin, std::string_view app_id, FetchLimits limits = kManifestLimits);

// quib_manifest {id}: the manifest from the built-in catalogue origin (objects' members in ascending
// key order), or the sentence as a plain string.
void command_quib_manifest(core::Task task);

}  // namespace quib::catalog
