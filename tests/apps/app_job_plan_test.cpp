/*
 * Checks how the app commands are turned into job plans, without running any of them. Commands and
 * JSON arguments go through a planner, and the test looks at the job kind, the argument list, the
 * limit and the app id of the plan, or at the error given instead. Two sorts of error are told
 * apart: a missing or mistyped argument gives a plain sentence, while an id of the wrong form
 * gives an object with a message and trouble details. Most tests reach the planners by command
 * name through plan_app_job, and one calls them directly to pass a name of its own.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "apps/app_job_plan.hpp"

#include "../common/json_args.hpp"

namespace quib::apps {
namespace {

using Strings = std::vector<std::string>;

// Each command's planner, by the command's name.
PlanOrError plan_app_job(const std::string& command, const core::Args& args, const engine::EngineConfig& config) {
    // A command missing from this map makes `at` throw, so a mistyped name in a case fails its
    // test instead of passing unseen. The name is also handed to the planner, which uses it in its
    // error sentences.
    const std::map<std::string, AppJobPlanner> planners{
        {"quib_list", plan_quib_list},       {"quib_status", plan_quib_status}, {"quib_check", plan_quib_check},
        {"quib_doctor", plan_quib_doctor},   {"quib_install", plan_quib_install}, {"quib_update", plan_quib_update},
        {"quib_start", plan_quib_start},     {"quib_stop", plan_quib_stop},     {"quib_remove", plan_quib_remove},
    };
    return planners.at(command)(args, command, config);
}

// Start plans carry this path after "--python", so it is fixed here and the tests do not depend on
// the machine's own Python.
engine::EngineConfig config_with_python() {
    engine::EngineConfig config;
    config.python_path = "/opt/quib/runtime/bin/python3.11";
    return config;
}

struct PlanCase {
    std::string command;
    nlohmann::json args;
    JobKind kind;
    Strings arguments;   // before the runner's "--json" for queries and changes
    std::uint64_t limit;
    // Empty for the queries, which concern no single app.
    std::string id;
};

// Covers each of the nine commands at least once, and the start command with its optional
// arguments given, null and left out.
TEST(AppJobPlan, ArgumentListsAndLimits) {
    const std::string py = "/opt/quib/runtime/bin/python3.11";
    // Null and false count as not given for "load", and null does for "port", but port 0 is a real
    // value and is passed on. With port 8081 and load true the list grows to "--load", "--port",
    // "8081" and then "--python", in that order, and the limit rises from 180 to 900.
    const std::vector<PlanCase> cases{
        {"quib_list", nlohmann::json::object(), JobKind::Query, {"list"}, 180, ""},
        {"quib_status", nlohmann::json::object(), JobKind::Query, {"status"}, 60, ""},
        {"quib_check", nlohmann::json::object(), JobKind::Query, {"check"}, 180, ""},
        {"quib_doctor", nlohmann::json::object(), JobKind::Query, {"doctor"}, 180, ""},
        {"quib_install", {{"id", "weather-desk"}}, JobKind::Install, {"install", "weather-desk", "--yes", "--json"}, 900, "weather-desk"},
        {"quib_update", {{"id", "weather-desk"}}, JobKind::Install, {"update", "weather-desk", "--yes", "--json"}, 900, "weather-desk"},
        {"quib_start", {{"id", "w1"}, {"port", nullptr}, {"load", false}}, JobKind::Start, {"start", "w1", "--python", py}, 180, "w1"},
        {"quib_start", {{"id", "w1"}}, JobKind::Start, {"start", "w1", "--python", py}, 180, "w1"},
        {"quib_start", {{"id", "w1"}, {"port", 8081}, {"load", true}}, JobKind::Start,
         {"start", "w1", "--load", "--port", "8081", "--python", py}, 900, "w1"},
        {"quib_start", {{"id", "w1"}, {"port", 0}}, JobKind::Start, {"start", "w1", "--port", "0", "--python", py}, 180, "w1"},
        {"quib_start", {{"id", "w1"}, {"load", nullptr}}, JobKind::Start, {"start", "w1", "--python", py}, 180, "w1"},
        {"quib_stop", {{"id", "w1"}}, JobKind::Change, {"stop", "w1"}, 180, "w1"},
        {"quib_remove", {{"id", "w1"}, {"purge", false}}, JobKind::Remove, {"remove", "w1"}, 180, "w1"},
        {"quib_remove", {{"id", "w1"}, {"purge", true}}, JobKind::Remove, {"remove", "w1", "--purge"}, 180, "w1"},
    };
    for (const auto& c : cases) {
        const auto plan = plan_app_job(c.command, test::json_args(c.args), config_with_python());
        // Stops the test here on an error, since the checks below read the plan itself.
        ASSERT_TRUE(plan.has_value()) << c.command << " " << c.args.dump() << ": " << plan.error().dump();
        EXPECT_EQ(plan->kind, c.kind) << c.command;
        EXPECT_EQ(plan->verb.arguments, c.arguments) << c.command << " " << c.args.dump();
        EXPECT_EQ(plan->verb.limit, c.limit) << c.command << " " << c.args.dump();
        EXPECT_EQ(plan->id, c.id) << c.command;
    }
}

TEST(AppJobPlan, ArgumentErrorsNameTheKeyAndTheCommand) {
    // A port has to be a whole number from 0 to 65535, so 70000, -1, 80.5 and the string "80" are
    // all refused. "purge" must be given as true or false: unlike "load", it may be neither left
    // out nor null.
    const std::vector<std::tuple<std::string, core::Args, std::string>> cases{
        {"quib_install", test::json_args(nlohmann::json::object()), "id"},
        {"quib_update", test::json_args(nlohmann::json{{"id", 5}}), "id"},
        {"quib_stop", test::json_args(nlohmann::json{{"id", nullptr}}), "id"},
        {"quib_stop", std::nullopt, "id"},   // raw bytes instead of an object
        {"quib_start", test::json_args(nlohmann::json{{"id", "w"}, {"port", 70000}}), "port"},
        {"quib_start", test::json_args(nlohmann::json{{"id", "w"}, {"port", -1}}), "port"},
        {"quib_start", test::json_args(nlohmann::json{{"id", "w"}, {"port", 80.5}}), "port"},
        {"quib_start", test::json_args(nlohmann::json{{"id", "w"}, {"port", "80"}}), "port"},
        {"quib_start", test::json_args(nlohmann::json{{"id", "w"}, {"load", "yes"}}), "load"},
        {"quib_remove", test::json_args(nlohmann::json{{"id", "w"}}), "purge"},
        {"quib_remove", test::json_args(nlohmann::json{{"id", "w"}, {"purge", nullptr}}), "purge"},
        // the first failing key is the one named: "id" is read first
        {"quib_remove", test::json_args(nlohmann::json{{"purge", 1}}), "id"},
    };
    for (const auto& [command, args, key] : cases) {
        const auto plan = plan_app_job(command, args, config_with_python());
        ASSERT_FALSE(plan.has_value()) << command;
        // An argument error is a bare JSON string; an object here would mean that the id check had
        // answered instead.
        ASSERT_TRUE(plan.error().is_string()) << command << ": " << plan.error().dump();
        // The space after the command is part of the check, so a longer name that merely begins
        // the same way does not pass. The rest of the sentence is left open.
        EXPECT_TRUE(plan.error().get<std::string>().starts_with("The argument " + key + " of " + command + " "))
            << plan.error().dump();
    }
}

// The sentences name the command by the name the call came by, so a row renamed in the command
// table leaves no sentence with its old name.
TEST(AppJobPlan, ArgumentErrorsNameTheCommandByTheNameTheCallCameBy) {
    struct Row {
        AppJobPlanner planner;
        nlohmann::json args;
        std::string key;
    };
    // Holds the planners themselves, one row for each argument that can fail, so that no command
    // table has a say in the name.
    const Row rows[] = {
        {plan_quib_install, nlohmann::json::object(), "id"},
        {plan_quib_update, nlohmann::json::object(), "id"},
        {plan_quib_start, nlohmann::json::object(), "id"},
        {plan_quib_start, {{"id", "w"}, {"port", "80"}}, "port"},
        {plan_quib_start, {{"id", "w"}, {"load", "yes"}}, "load"},
        {plan_quib_stop, nlohmann::json::object(), "id"},
        {plan_quib_remove, nlohmann::json::object(), "id"},
        {plan_quib_remove, {{"id", "w"}}, "purge"},
    };
    for (const auto& row : rows) {
        // No real command bears this name, so a planner with its own name written into the
        // sentence is caught.
        const auto plan = row.planner(test::json_args(row.args), "app_renamed", config_with_python());
        ASSERT_FALSE(plan.has_value()) << row.args.dump();
        ASSERT_TRUE(plan.error().is_string()) << plan.error().dump();
        EXPECT_TRUE(plan.error().get<std::string>().starts_with("The argument " + row.key + " of app_renamed "))
            << plan.error().dump();
    }
}

// An id goes to the engine only when it can be nothing but an app id.
TEST(AppJobPlan, IdsThatAreNotAppIdsAreRefusedAsEngineErrors) {
    // The other arguments are valid ones, which leaves the id as the only reason for a refusal.
    const std::vector<std::pair<std::string, nlohmann::json>> commands{
        {"quib_install", {}}, {"quib_update", {}}, {"quib_start", {{"port", 80}, {"load", true}}},
        {"quib_stop", {}}, {"quib_remove", {{"purge", true}}},
    };
    // Ids with a leading hyphen could be taken for options by the engine. The others break the
    // form in one way each: empty, a capital letter, a slash, a space, a letter outside ASCII and
    // an underscore.
    for (const std::string id : {"--help", "-x", "", "Weather", "a/b", "a b", "caf\u00e9", "a_b", "--json"}) {
        for (const auto& [command, extra] : commands) {
            // Commands without further arguments have `{}` in the table, which need not be a JSON
            // object; the id is then added to a fresh one.
            nlohmann::json args = extra.is_object() ? extra : nlohmann::json::object();
            args["id"] = id;
            const auto plan = plan_app_job(command, test::json_args(args), config_with_python());
            ASSERT_FALSE(plan.has_value()) << command << " " << id;
            const auto& error = plan.error();
            ASSERT_TRUE(error.is_object()) << error.dump();
            // Both sides are compared as text, so the order of the keys counts as well, and
            // ordered_json keeps them as written here. The message starts with the id itself:
            // "a/b" gives "a/b is not an app id.", and an empty id leaves the sentence starting
            // with a space.
            EXPECT_EQ(error.dump(),
                      nlohmann::ordered_json({{"commentary", nlohmann::json::array()},
                                              {"message", id + " is not an app id."},
                                              {"trouble",
                                               {{"also", ""}, {"head", "That did not work"}, {"offerLog", false},
                                                {"offerPort", nullptr}}}})
                          .dump());
        }
    }
    // The form is looser than it may seem: one letter is enough, a digit may come first and a
    // hyphen may come last. Only a hyphen at the front is refused, as "-x" above shows.
    for (const std::string id : {"a", "weather-desk", "0-9", "a-"}) {
        EXPECT_TRUE(plan_app_job("quib_stop", test::json_args(nlohmann::json{{"id", id}}), config_with_python()).has_value()) << id;
    }
}

}  // namespace
}  // namespace quib::apps
