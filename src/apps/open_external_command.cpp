/*
 * Answers a page's link request at once if the argument is bad or the address refused, otherwise
 * from the opener's callback.
 */
#include "apps/open_external_command.hpp"

#include <string>

#include "apps/link_allow_list.hpp"
#include "core/args.hpp"
#include "platform/app.hpp"

namespace quib::apps {

void command_open_external(core::Task task) {
    auto url = core::arg_string(task.args(), "url", task.command());
    if (!url) return task.answer(std::unexpected(platform::Json(url.error())));
    // Captures the task by copy, since the opener may report after this function has returned.
    open_external_link_then(*url, [task](std::expected<void, std::string> opened) {
        if (!opened) return task.answer(std::unexpected(platform::Json(std::move(opened.error()))));
        task.answer(platform::Json(nullptr));
    });
}

}  // namespace quib::apps
