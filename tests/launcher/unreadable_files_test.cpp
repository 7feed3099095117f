// The launcher's own files when its user may not read them (mode 0000), met as the launcher meets
// them: read at start, then every command that saves the settings, through the command table, and
// the frames of app windows saved at the exit. Root reads every file whatever its mode, so as root
// the test runs itself again as the user nobody, in a folder of that user's own.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../common/fake_app.hpp"
#include "../common/temp_folder.hpp"
#include "core/launcher.hpp"
#include "core/launcher_log.hpp"
#include "core/settings.hpp"
#include "core/window_frames.hpp"
#include "launcher/dispatcher.hpp"
#include "platform/responder.hpp"

namespace {

constexpr const char* kHomeVariable = "QUIB_TEST_NOBODY_HOME";

const std::string kUserSettings =
    "{\n  \"autostart\": true,\n  \"quibOnPath\": false,\n  \"manualBase\": null,\n  \"openInBrowser\": true,\n"
    "  \"seen\": {\n    \"weather-desk\": \"1.0.0\"\n  },\n  \"dismissedUpdate\": null\n}\n";
const std::string kUserFrames =
    "{\n  \"frames\": {\n    \"weather-desk\": {\n      \"width\": 700.0,\n      \"height\": 500.0,\n"
    "      \"x\": 10.0,\n      \"y\": 20.0\n    }\n  }\n}\n";

// Where `program` is on the PATH, or nothing.
std::optional<std::string> on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto folder = std::filesystem::path(rest.substr(0, colon));
        if (::access((folder / program).c_str(), X_OK) == 0) return (folder / program).string();
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

// Runs this test binary again as nobody with only the test `name`, its home in `home` (which is
// given to nobody). Its exit status, or -1 when it could not be run.
int rerun_as_nobody(const std::string& name, const std::filesystem::path& home) {
    const passwd* nobody = ::getpwnam("nobody");
    const auto setpriv = on_path("setpriv");
    if (!nobody || !setpriv) return -1;
    std::filesystem::permissions(home, std::filesystem::perms(0755));
    if (::chown(home.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return -1;
    // Everything the child needs is made before the fork: after it, only the exec.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {*setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", self,
                                     "--gtest_filter=" + name};
    std::vector<std::string> env = {std::string(kHomeVariable) + "=" + home.string()};
    for (char** variable = environ; *variable; ++variable) env.emplace_back(*variable);
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& text : texts) out.push_back(text.data());
        out.push_back(nullptr);
        return out;
    };
    auto argv = pointers(args);
    auto envp = pointers(env);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string test_name() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// One command through the command table, as a page calls it; its answer (waited for here).
quib::core::CommandResult call(quib::platform::App& app, const std::string& command, std::string args) {
    auto answered = std::make_shared<std::promise<quib::core::CommandResult>>();
    auto answer = answered->get_future();
    quib::platform::Invocation invocation{command, quib::platform::CallArgs(std::move(args)), "main", &app,
                                          quib::platform::make_responder([answered](bool ok, quib::platform::Json value) {
                                              if (ok) answered->set_value(std::move(value));
                                              else answered->set_value(std::unexpected(std::move(value)));
                                          })};
    EXPECT_TRUE(quib::launcher::invoke_handler(invocation)) << command;
    return answer.get();
}

struct FileState {
    std::string bytes;
    unsigned mode = 0;
    bool operator==(const FileState&) const = default;
};

// A file's bytes and mode. The test's user owns the file: it is made readable for the moment of the
// read and given its mode back.
FileState state_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {"(gone)", 0};
    ::chmod(file.c_str(), 0600);
    FileState state{quib::test::read_text(file), st.st_mode & 07777};
    ::chmod(file.c_str(), st.st_mode & 07777);
    return state;
}

TEST(UnreadableFiles, NoCommandAndNoExitWritesOverWhatTheUserHad) {
    const char* given_home = std::getenv(kHomeVariable);
    if (!given_home && ::geteuid() == 0) {
        quib::test::TempFolder home;
        ASSERT_EQ(rerun_as_nobody(test_name(), home.path()), 0) << "the run as nobody failed (see its output above)";
        EXPECT_EQ(quib::test::read_text(home / "ran-as"), std::to_string(::getpwnam("nobody")->pw_uid))
            << "the run as nobody did not come to its end";
        return;
    }
    ASSERT_NE(::geteuid(), 0u) << "the files must be met by a user who may not read them";
    std::optional<quib::test::TempFolder> own;
    const std::filesystem::path home = given_home ? std::filesystem::path(given_home) : own.emplace().path();

    quib::engine::EngineConfig engine;
    engine.home = home.string();
    const auto folder = quib::engine::config_dir(engine);
    quib::test::write_text(folder / "launcher.json", kUserSettings);
    quib::test::write_text(folder / "windows.json", kUserFrames);
    ASSERT_EQ(::chmod((folder / "launcher.json").c_str(), 0), 0);
    ASSERT_EQ(::chmod((folder / "windows.json").c_str(), 0), 0);
    const FileState settings_before = state_of(folder / "launcher.json");
    const FileState frames_before = state_of(folder / "windows.json");
    ASSERT_EQ(settings_before, (FileState{kUserSettings, 0}));

    // The start: the defaults, and why each file could not be read.
    auto settings = quib::core::read_settings_at_start(folder);
    auto frames = quib::core::read_window_frames_at_start(folder);
    EXPECT_EQ(settings.record, quib::core::Settings{});
    EXPECT_EQ(settings.unreadable, "Permission denied");
    EXPECT_TRUE(frames.record.empty());
    EXPECT_EQ(frames.unreadable, "Permission denied");
    auto launcher = std::make_shared<quib::core::Launcher>(
        engine, std::move(settings.record), std::move(frames.record),
        quib::core::UnreadableFiles{std::move(settings.unreadable), std::move(frames.unreadable)});
    quib::test::FakeApp app;
    app.manage(launcher);

    const std::string refused =
        "The settings could not be saved: launcher.json could not be read (Permission denied), so it was left as it is.";
    struct Call {
        const char* command;
        const char* args;
        std::optional<std::string> error;   // none: it succeeds
    } calls[] = {
        {"settings_write", R"({"next": {"autostart": false, "openInBrowser": false}})", refused},
        {"card_seen", R"({"id": "voice-notes", "version": "0.3.0"})", refused},
        {"catalog_marks", R"({"rows": [["weather-desk", "1.0.0"], ["voice-notes", "0.3.0"]]})", std::nullopt},
        {"update_dismiss", R"({"version": "0.1.6"})", refused},
        {"settings_read", "{}", std::nullopt},
    };
    for (const auto& c : calls) {
        const auto answer = call(app, c.command, c.args);
        if (c.error) {
            ASSERT_FALSE(answer) << c.command;
            EXPECT_EQ(answer.error(), *c.error) << c.command;
        } else {
            EXPECT_TRUE(answer) << c.command << ": " << answer.error().dump();
        }
        EXPECT_EQ(state_of(folder / "launcher.json"), settings_before) << "after " << c.command;
        EXPECT_EQ(launcher->settings.copy(), quib::core::Settings{}) << "after " << c.command;
    }

    // The frames of an app window, saved as a window closes and as the launcher ends: the file is
    // left as it is, and the log says why.
    const quib::core::FrameTable recorded{{"weather-desk", quib::core::Frame{900, 600, 0, 0}}};
    for (const auto when : {quib::core::FramesSaveTime::window_closing, quib::core::FramesSaveTime::exit}) {
        EXPECT_FALSE(quib::core::write_window_frames(recorded, folder, launcher->window_frames_unreadable, when));
        EXPECT_EQ(state_of(folder / "windows.json"), frames_before);
    }
    const std::string left =
        "The window sizes could not be saved: windows.json could not be read (Permission denied), so it was left as it is.\n";
    EXPECT_EQ(quib::test::read_text(quib::core::launcher_log_file(folder)), left + left);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"launcher.json", "launcher.log", "windows.json"}));
    quib::test::write_text(home / "ran-as", std::to_string(::geteuid()));
}

}  // namespace
