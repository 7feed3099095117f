/*
 * Turns an optional address into a verdict on what answers there. The command cleans the address,
 * sends the blocking request off as a job and writes the verdict as JSON; the status code alone
 * decides once a response arrives. Failures along the way become ordinary verdicts, so the page
 * gets an error only for a bad argument.
 */
#include "models/device_probe.hpp"

#include "config/app_context.hpp"
#include "models/device_address.hpp"
#include "support/http_client.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::models {

std::string probed_base(const std::optional<std::string>& base) {
    std::string_view text = base ? std::string_view(*base) : config::default_device_base();
    // Text that is not UTF-8 cannot be an address; left as it is, it is refused by the address check.
    if (support::is_valid_utf8(text)) text = support::trim_unicode_space(text);
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

DeviceProbe nothing_answered(std::string base) {
    return {std::move(base), false, "Nothing answered there.", false};
}

// A 401 or 403 still counts as found, since something there asks for a key; only 200 marks it
// open. Other codes are quoted to the user, so 500 gives "It answered 500."
DeviceProbe judge_probe_status(std::string base, long status) {
    switch (status) {
        case 200: return {std::move(base), true, std::nullopt, true};
        case 401:
        case 403: return {std::move(base), true, std::nullopt, false};
        case 404: return {std::move(base), false, "Something answered there, but it is not a Kemro.", false};
        default: return {std::move(base), false, "It answered " + std::to_string(status) + ".", false};
    }
}

DeviceProbe probe_device(std::string base) {
    // Only http and https addresses are asked, and the HTTP client gets the address as our own parser
    // reads it.
    const auto url = parse_device_base(base + "/models");
    // The check covers the full request address, while the verdict carries the base without
    // "/models".
    if (!url) return nothing_answered(std::move(base));

    support::HttpRequest request;
    request.url = url->href();
    request.time_limit = kProbeTimeLimit;
    request.head_only = true;
    const auto response = support::http_send(request);
    if (response) return judge_probe_status(std::move(base), response->status);

    const auto& failure = response.error();
    // This failure lies on the launcher's side, so it is told apart from a silent address and
    // passes its reason on.
    if (failure.kind == support::HttpFailureKind::NoClient) {
        return {std::move(base), false, "The launcher could not open a connection: " + failure.description + ".", false};
    }
    return nothing_answered(std::move(base));
}

nlohmann::ordered_json device_probe_json(const DeviceProbe& probe) {
    nlohmann::ordered_json answer;
    answer["base"] = probe.base;
    answer["found"] = probe.found;
    // The key is written even without a detail, as null, so the answer has the same four fields
    // every time.
    answer["detail"] = probe.detail ? nlohmann::ordered_json(*probe.detail) : nlohmann::ordered_json(nullptr);
    answer["open"] = probe.open;
    return answer;
}

void command_device_probe(core::Task task) {
    auto base = core::arg_opt_string(task.args(), "base", task.command());
    if (!base) return task.answer(std::unexpected(platform::Json(base.error())));
    auto probed = probed_base(*base);
    // Both lambdas keep a copy of the address, because the second must still name it when the job
    // brings back no verdict.
    task.answer_after([probed] { return probe_device(probed); },
                      [probed](platform::JobResult<DeviceProbe> result) -> core::CommandResult {
                          // A probe the runtime lost found nothing either.
                          if (!result) return platform::Json(device_probe_json(nothing_answered(probed)));
                          return platform::Json(device_probe_json(*result));
                      });
}

}  // namespace quib::models
