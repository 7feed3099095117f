// The app commands against the stand-in engine (the build's runtime folder) and the stand-in site on
// a free port: the flow a user walks, plant, start, stop, remove, with its events.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "app_jobs_fixture.hpp"
#include "../../common/standin_process.hpp"

namespace quib::apps {
namespace {

// A port nobody listens on right now.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class StandinEngine : public testing_support::AppJobs {
protected:
    std::filesystem::path interpreter() const override { return test::standin_runtime_python(); }

    void SetUp() override {
        AppJobs::SetUp();
        ASSERT_TRUE(std::filesystem::exists(interpreter())) << "the build makes the stand-in runtime";
        auto site = test::start_standin("quib_site.py");
        ASSERT_TRUE(site.has_value());
        site_ = std::move(site->process);
        // The engine inherits the test's environment, and every test here starts its own site.
        ::setenv("QUIB_STANDIN_SITE", site->base.c_str(), 1);
    }

    void TearDown() override {
        // Whatever app is still running in this home is the test's to end.
        (void)call("quib_stop", nlohmann::json{{"id", "weather-desk"}});
        site_.reset();   // killed and reaped
        AppJobs::TearDown();
    }

    std::optional<support::ChildProcess> site_;
};

bool has_row(const nlohmann::ordered_json& rows, const std::string& id) {
    for (const auto& row : rows) {
        if (row.value("id", "") == id) return true;
    }
    return false;
}

TEST_F(StandinEngine, PlantStartStopRemove) {
    const auto list = call("quib_list");
    ASSERT_TRUE(list.has_value()) << list.error().dump();
    EXPECT_TRUE(has_row((*list)["catalog"], "weather-desk")) << list->dump();
    EXPECT_FALSE(has_row((*list)["installed"], "weather-desk"));

    const auto planted = call("quib_install", nlohmann::json{{"id", "weather-desk"}});
    ASSERT_TRUE(planted.has_value()) << planted.error().dump();
    EXPECT_EQ((*planted)["installed"], true);
    const auto events = app.events();
    ASSERT_FALSE(events.empty());
    std::vector<std::string> phases;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].first, "install:step");
        EXPECT_EQ(events[i].second["id"], "weather-desk");
        phases.push_back(events[i].second["phase"]);
        if (phases.back() == "downloading") {
            EXPECT_TRUE(events[i].second["bytes"].is_number_unsigned());
        }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"resolving", "downloading", "verified", "unpacking", "ready"}));
    EXPECT_EQ(events.back(), (test::Event{"apps:changed", nullptr}));

    const auto port = free_port();
    const auto started = call("quib_start", nlohmann::json{{"id", "weather-desk"}, {"port", port}, {"load", false}});
    ASSERT_TRUE(started.has_value()) << started.error().dump();
    EXPECT_EQ((*started)["started"], true);
    EXPECT_EQ((*started)["port"], port);
    const auto status = call("quib_status");
    ASSERT_TRUE(status.has_value()) << status.error().dump();
    EXPECT_TRUE(has_row((*status)["running"], "weather-desk")) << status->dump();

    ASSERT_TRUE(call("quib_stop", nlohmann::json{{"id", "weather-desk"}}).has_value());
    const auto removed = call("quib_remove", nlohmann::json{{"id", "weather-desk"}, {"purge", true}});
    ASSERT_TRUE(removed.has_value()) << removed.error().dump();
    EXPECT_TRUE(removed->get<std::string>().starts_with("Removed Weather Desk")) << removed->dump();
    EXPECT_FALSE(std::filesystem::exists(home / "kemroapps" / "weather-desk"));
    // plant, start, stop and remove each announced one change
    std::size_t changes = 0;
    for (const auto& [name, payload] : app.events()) changes += name == "apps:changed";
    EXPECT_EQ(changes, 4u);
}

TEST_F(StandinEngine, AnAppTheCatalogueDoesNotHaveIsARefusal) {
    const auto planted = call("quib_install", nlohmann::json{{"id", "no-such-app"}});
    ASSERT_FALSE(planted.has_value());
    EXPECT_FALSE(planted.error()["message"].get<std::string>().empty());
    EXPECT_TRUE(planted.error()["trouble"].is_object());
    for (const auto& [name, payload] : app.events()) EXPECT_NE(name, "apps:changed");
}

}  // namespace
}  // namespace quib::apps
