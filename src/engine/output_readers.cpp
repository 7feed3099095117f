#include "engine/output_readers.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "support/line_reader.hpp"
#include "support/text.hpp"

namespace quib::engine {
namespace {

constexpr std::size_t kReaderStack = std::size_t{2} << 20;

void* run_body(void* raw) {
    std::unique_ptr<std::move_only_function<void()>> body(static_cast<std::move_only_function<void()>*>(raw));
    try {
        (*body)();
    } catch (...) {
        // Out of memory while holding a huge output: the text is lost and the run sees nothing arrive.
    }
    return nullptr;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

void read_all_output(support::UniqueFd pipe, OneShotSender<std::string> sender) {
    support::LineReader reader(std::move(pipe));
    std::string text;
    bool keeping = true;
    while (auto line = reader.next_line()) {
        if (!keeping) continue;   // drained and discarded
        if (!support::is_valid_utf8(*line)) {
            keeping = false;
            continue;
        }
        text.append(*line);
    }
    reader.close();
    sender.send(std::move(text));
}

void read_output_lines(support::UniqueFd pipe, OneShotSender<std::vector<std::string>> sender,
                       LineCallback on_line, std::string secret) {
    support::LineReader reader(std::move(pipe));
    std::vector<std::string> lines;
    bool keeping = true;
    while (auto raw = reader.next_line()) {
        if (!keeping) continue;
        if (!support::is_valid_utf8(*raw)) {
            keeping = false;
            continue;
        }
        std::string line(support::without_line_end(*raw));
        if (!secret.empty()) replace_all(line, secret, "[key]");
        if (on_line) on_line(line);
        lines.push_back(std::move(line));
    }
    reader.close();
    sender.send(std::move(lines));
}

std::expected<void, std::string> start_detached(std::move_only_function<void()> body) {
    pthread_attr_t attributes;
    if (int rc = pthread_attr_init(&attributes); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kReaderStack);
    auto* owned = new std::move_only_function<void()>(std::move(body));
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, run_body, owned);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete owned;
        return std::unexpected(std::string(std::strerror(rc)));
    }
    return {};
}

}  // namespace quib::engine
