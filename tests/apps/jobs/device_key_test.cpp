// Whatever the device key on file is, and however the engine spells it back, a command gives what it
// gives with no key on file: the same success or failure, the same answer, the same heading and
// offers, the same progress. Only the words people read change, and the key is in none of them.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

#include "app_jobs_fixture.hpp"

namespace quib::apps {
namespace {

using json = nlohmann::json;
using test::Event;

// The keys: short ones that are words the answers are made of, an app's id, a model's id, a long
// random one.
std::vector<std::string> keys() {
    // The seed is fixed and the C++ standard defines the output of mt19937, so the long key is the
    // same on every run. A plain remainder is used because the library's distributions may differ
    // between implementations.
    std::mt19937 random(37);
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string long_key;
    for (int i = 0; i < 48; ++i) long_key += letters[random() % letters.size()];
    // The short keys also occur as member names, values and ids in the answers below, so replacing
    // them blindly across a whole answer would change its structure.
    return {"e", "error", "running", "url", "1234", "weather-desk", "llm-small", long_key};
}

std::string hex_escaped(std::string_view key, const char* format) {
    std::string out;
    char piece[8];
    for (const char c : key) {
        // The inner cast keeps a byte above 127 from turning negative and printing as eight hex
        // digits.
        std::snprintf(piece, sizeof piece, format, static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += piece;
    }
    return out;
}

// One way of writing the key: name appears in failure messages, and spell turns the plain key into
// that form.
struct Spelling {
    const char* name;
    std::function<std::string(std::string_view)> spell;
};

// Capitals and small letters differ only where a byte has a hex digit above 9: "l" is 0x6c and
// gives %6C or %6c, while "e" gives %65 in both. In the formats, a doubled percent sign prints a
// single one.
const Spelling kSpellings[] = {
    {"as it is", [](std::string_view key) { return std::string(key); }},
    {"JSON-escaped", [](std::string_view key) { return hex_escaped(key, "\\u%04x"); }},
    {"JSON-escaped in capitals", [](std::string_view key) { return hex_escaped(key, "\\u%04X"); }},
    {"percent-encoded", [](std::string_view key) { return hex_escaped(key, "%%%02X"); }},
    {"percent-encoded in small letters", [](std::string_view key) { return hex_escaped(key, "%%%02x"); }},
};

// What the engine says for the verb a command runs.
struct Said {
    // Goes to the engine's .err file; progress and commentary are in here, while output holds the
    // answer itself.
    std::string errors;
    std::string output;
    int exit = 0;
};

// One command together with what the engine says to it. The verb picks the files the engine's
// words are written to, so it has to be the verb that the command really runs.
struct Scene {
    const char* name;
    std::string command;
    json args;
    std::string verb;
    std::function<Said(const std::string& said)> engine;   // given the key as the engine spells it
};

// Seven lines, one of them blank. Five become steps, and the key stands in each line that is not
// blank, so it turns up in the steps as well as in the commentary.
std::string progress(const std::string& said) {
    return "Looking up weather-desk for " + said + "\n" + "Downloading 1234 KB of weather-desk, " + said + "\n" +
           "The download matches the checksum " + said + "\n" + said + " was here\n\n" +
           "Unpacking weather-desk for " + said + "\n" + "Ready. " + said + "\n";
}

std::string line_of(const json& value) { return value.dump() + "\n"; }

// The arguments for quib_models: one app that needs a chat model and prefers a vision model.
json needs() {
    return json{{"apps", json::array({json{{"id", "weather-desk"}, {"name", "Weather Desk"}, {"needs", json::array({"chat"})},
                                           {"prefers", json::array({"vision"})}}})}};
}

// Refusals and answers for the commands under test, with the key placed somewhere in each. Ids,
// ports and states repeat the short keys on purpose of the check: the result must not depend on
// that.
const Scene kScenes[] = {
    {"install_refused", "quib_install", {{"id", "weather-desk"}}, "install",
     [](const std::string& said) {
         return Said{progress(said), line_of({{"error", {{"message", "checksum mismatch: " + said + " is damaged"}}}}), 1};
     }},
    {"install_answered", "quib_install", {{"id", "weather-desk"}}, "install",
     [](const std::string& said) {
         return Said{progress(said), line_of({{"id", "weather-desk"}, {"installed", true}, {"version", "1.0"}, {"note", said}})};
     }},
    {"start_refused_port_taken", "quib_start", {{"id", "weather-desk"}}, "start",
     [](const std::string& said) {
         // The port is also one of the keys. With "1234" on file the number in this message is
         // hidden, yet the heading and offers must be those of a run without a key.
         return Said{said + " looked at the port\n",
                     line_of({{"error", {{"message", "Port 1234 is already in use by " + said + ". Pass --port to pick another."}}}}), 1};
     }},
    {"start_answered", "quib_start", {{"id", "weather-desk"}}, "start",
     [](const std::string& said) {
         return Said{"", line_of({{"already", false}, {"loaded", json::array({"llm-small"})},
                                  {"missing", json::array({json{{"kind", "chat"}}})}, {"port", 1234}, {"started", true},
                                  {"url", "http://127.0.0.1:1234/"}, {"by", said}})};
     }},
    {"start_died", "quib_start", {{"id", "weather-desk"}}, "start",
     [](const std::string& said) {
         // There is no output at all here, only error lines and exit status 3, so the message has
         // to come from those lines.
         return Said{"starting weather-desk\nweather-desk exited at once; its quib.log says " + said + "\n\n", "", 3};
     }},
    {"stop_refused", "quib_stop", {{"id", "weather-desk"}}, "stop",
     [](const std::string& said) { return Said{"", line_of({{"error", {{"message", said + " could not be stopped"}}}}), 1}; }},
    {"stop_answered", "quib_stop", {{"id", "weather-desk"}}, "stop",
     [](const std::string& said) {
         return Said{said + "\n", line_of({{"id", "weather-desk"}, {"running", false}, {"stopped", true}, {"said", said}})};
     }},
    {"models_refused", "quib_models", needs(), "models",
     [](const std::string& said) {
         return Said{"", line_of({{"error", {{"message", "no device is configured (" + said + ")"}}}}), 1};
     }},
    {"models_answered", "quib_models", needs(), "models",
     [](const std::string& said) {
         const json model{{"id", "llm-small"}, {"kind", "chat"}, {"capability", said}, {"units", 2}, {"state", "running"}};
         // The id "url" and the unit count 1234 are also keys, so this model shows whether values
         // survive when they equal the key.
         const json other{{"id", "url"}, {"kind", "vision"}, {"capability", nullptr}, {"units", 1234}, {"state", nullptr}};
         return Said{"", line_of({{"npu", {{"total", 8}, {"used", 2}, {"available", 6}}}, {"loaded", json::array({model})},
                                  {"downloaded", json::array({other})}})};
     }},
    {"status_answered", "quib_status", json::object(), "status",
     [](const std::string& said) {
         const json app{{"id", "weather-desk"}, {"url", "http://127.0.0.1:1234/"}, {"port", 1234}, {"uptime", 5},
                        {"health", "running"}, {"restartToUpdate", false}, {"installed", "1.0"}, {"usualPort", 1234},
                        {"updateAvailable", nullptr}, {"models", {{"unmet", json::array()}, {"lost", json::object()}}},
                        {"note", said}};
         return Said{said + "\n", line_of({{"running", json::array({app})}})};
     }},
    {"remove_answered", "quib_remove", {{"id", "weather-desk"}, {"purge", false}}, "remove",
     [](const std::string& said) { return Said{"", "Removed weather-desk, " + said + ".\n"}; }},
    {"remove_failed", "quib_remove", {{"id", "weather-desk"}, {"purge", false}}, "remove",
     [](const std::string& said) { return Said{said + " went wrong\n", "Removed half of weather-desk, " + said + ".\n", 1}; }},
};

// GoogleTest finds this by argument lookup and prints a scene by its name instead of as raw bytes.
void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }

// What one run gave: the answer, and the progress payloads without the change events.
struct Ran {
    core::CommandResult result;
    std::vector<json> steps;   // the install:step events
};

class DeviceKey : public testing_support::AppJobs, public ::testing::WithParamInterface<Scene> {
protected:
    // Another fake than the one in the job tests: this one repeats what the said files in the home
    // tell it to say.
    std::filesystem::path interpreter() const override {
        return std::filesystem::path(QUIB_TEST_DIR) / "fakes/scripted/python3.11";
    }

    // Runs one scene, with or without a key on file. Both runs of a pair share a home, so
    // everything the run before left behind is replaced first.
    Ran run(const Scene& scene, const Said& said, const std::optional<std::string>& key_on_file) {
        const auto folder = home / ".kemroapps";
        std::filesystem::create_directories(folder);
        // Without this, a run meant to have no key would still find the one from the round before.
        std::filesystem::remove(folder / "device.json");
        if (key_on_file) {
            std::ofstream(folder / "device.json") << json{{"base", "http://127.0.0.1:9/v1"}, {"key", *key_on_file}}.dump();
        }
        // The three files are named after the verb and overwritten for each run, before the
        // command starts the engine that reads them.
        std::ofstream(home / ("said." + scene.verb + ".err")) << said.errors;
        std::ofstream(home / ("said." + scene.verb + ".out")) << said.output;
        std::ofstream(home / ("said." + scene.verb + ".exit")) << said.exit;
        // Events from earlier runs stay in app, so only those after this count belong to this run.
        const auto before = app.events().size();
        Ran ran{call(scene.command, scene.args), {}};
        const auto events = app.events();
        for (auto event = events.begin() + static_cast<std::ptrdiff_t>(before); event != events.end(); ++event) {
            if (event->first == "install:step") ran.steps.push_back(event->second);
        }
        return ran;
    }
};

// The key in none of its spellings, once its stand-ins are taken out.
void expect_hidden(std::string text, const std::string& key, const std::string& where) {
    // The marker has to go first because it contains letters a key may consist of: the key "e" is
    // found in "[key]" itself. After an erase the rest moves up to at, so the search goes on from
    // the same place and catches two markers in a row.
    for (auto at = text.find("[key]"); at != std::string::npos; at = text.find("[key]", at)) text.erase(at, 5);
    // Looks for all five spellings, not only the one the engine used, so a key that was decoded on
    // its way is found too.
    for (const auto& spelling : kSpellings) {
        EXPECT_EQ(text.find(spelling.spell(key)), std::string::npos) << where << " shows the key " << spelling.name;
    }
}

// Runs each scene with 8 keys in 5 spellings, once without a key on file and once with it, which
// makes 80 engine runs per scene. The engine says the same in both runs of a pair, so a difference
// can only come from the key on file.
TEST_P(DeviceKey, ChangesNothingButTheWordsAndIsInNoneOfThem) {
    const Scene& scene = GetParam();
    for (const auto& key : keys()) {
        for (const auto& spelling : kSpellings) {
            SCOPED_TRACE("key \"" + key + "\" " + spelling.name);
            const Said said = scene.engine(spelling.spell(key));
            const Ran plain = run(scene, said, std::nullopt);
            const Ran keyed = run(scene, said, key);

            // Must stop the test on a mismatch: the branches below choose by the plain result and
            // then read the keyed one the same way.
            ASSERT_EQ(keyed.result.has_value(), plain.result.has_value())
                << (keyed.result ? keyed.result->dump() : keyed.result.error().dump());
            // A structured answer has to match in full, including members whose text holds the
            // key.
            if (plain.result && !plain.result->is_string()) {
                EXPECT_EQ(keyed.result->dump(), plain.result->dump());
            } else if (plain.result) {
                // Words: the removal's answer.
                expect_hidden(keyed.result->get<std::string>(), key, "the words");
                // The marker must be there, so hiding the key by dropping the words around it
                // would not pass.
                EXPECT_NE(keyed.result->get<std::string>().find("[key]"), std::string::npos);
            } else {
                const json& shown = keyed.result.error();
                EXPECT_EQ(shown["trouble"], plain.result.error()["trouble"]);
                // Only the count is compared, since the lines themselves may differ where the key
                // was replaced.
                EXPECT_EQ(shown["commentary"].size(), plain.result.error()["commentary"].size());
                expect_hidden(shown["message"].get<std::string>(), key, "the message");
                EXPECT_NE(shown["message"].get<std::string>().find("[key]"), std::string::npos) << shown.dump();
                for (const auto& line : shown["commentary"]) expect_hidden(line.get<std::string>(), key, "the commentary");
            }

            // One step for each of the five phases the engine went through.
            ASSERT_EQ(plain.steps.size(), scene.verb == "install" ? 5u : 0u);
            // Checked before the loop, which uses one index for both lists.
            ASSERT_EQ(keyed.steps.size(), plain.steps.size());
            for (std::size_t i = 0; i < keyed.steps.size(); ++i) {
                // All members except line must match exactly; the line is where the key may have
                // been replaced.
                for (const char* member : {"bytes", "fraction", "id", "phase"}) {
                    EXPECT_EQ(keyed.steps[i][member], plain.steps[i][member]) << member;
                }
                expect_hidden(keyed.steps[i]["line"].get<std::string>(), key, "a step's line");
            }
        }
    }
}

// Makes one test per scene and names it after the scene. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, DeviceKey, ::testing::ValuesIn(kScenes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace quib::apps
