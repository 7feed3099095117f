#pragma once
// An application with no windows and no display: records the events sent to pages and runs
// main-thread work at once, so handlers of the launcher can be tested without GTK.

#include <string>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace quib::test {

class FakeApp : public platform::App {
public:
    std::vector<std::pair<std::string, platform::Json>> events;
    std::vector<std::string> labels;
    std::vector<std::string> arguments;

    void emit(const std::string& event, const platform::Json& payload) override { events.emplace_back(event, payload); }
    std::expected<platform::Window*, std::string> create_window(const platform::WindowSpec&) override {
        return std::unexpected(std::string("no windows here"));
    }
    platform::Window* window(std::string_view) override { return nullptr; }
    std::vector<std::string> window_labels() const override { return labels; }
    void on_main(platform::Work work) override { work(); }
    void request_exit(int) override {}
    std::expected<void, std::string> restart_into(const std::filesystem::path&) override { return {}; }
    std::expected<std::filesystem::path, std::string> resource_dir() const override { return std::filesystem::path("."); }
    const platform::AppContext& context() const override { return context_; }
    const std::vector<std::string>& args() const override { return arguments; }
    platform::Runtime& runtime() override { return platform::shared_runtime(); }

private:
    platform::AppContext context_;
};

}  // namespace quib::test
