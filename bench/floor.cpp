// The floor of the launcher's start-up benchmark: what showing the launcher's main page with its data
// costs with GTK and WebKit alone. One window of the main window's size holding one web view; the page
// comes from the same compiled-in asset table under the same scheme and policy, and talks through the
// same page-side bridge. Its native half is the floor's own: it answers every command at once from a
// file of answers recorded from the real launcher, and sends no event.
//
//   quib-bench-floor ANSWERS
//
// ANSWERS is a JSON object: a command's name, or its name, a blank and the call's "id" argument when
// the answer depends on it ("quib_manifest weather-desk"), to {"ok": true, "value": ...} or
// {"ok": false, "error": ...}. A command the file does not answer is refused, and its name is printed
// on standard error as "unanswered NAME", so a benchmark sees when the page asks for something the
// recording missed. QUIB_BENCH_PAINT, QUIB_BENCH_DRAWN and QUIB_BENCH_ANSWERED ask for the same paint
// report as the launcher's. Closing the window hides it, as the launcher's main window is hidden. Runs
// until it is ended.
//
// The view draws as the launcher's views of its own pages do; with --webkit-defaults it keeps all of
// WebKit's defaults instead, which shows what those settings save.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "config/app_context.hpp"
#include "platform/bridge.hpp"
#include "platform/bridge_policy.hpp"
#include "platform/gtk_app.hpp"
#include "platform/own_page_view.hpp"
#include "platform/paint_report.hpp"

namespace {

struct Floor {
    nlohmann::json answers;
    std::string secret;
    // The page's open requests for events; never answered, as no event ever comes.
    std::vector<WebKitScriptMessageReply*> event_polls;
};

std::string member(JSCValue* message, const char* name) {
    if (!jsc_value_object_has_property(message, name)) return {};
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    }
    g_object_unref(value);
    return text;
}

void reply(WebKitScriptMessageReply* to, JSCValue* message, const nlohmann::json& answer) {
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(message), answer.dump().c_str());
    webkit_script_message_reply_return_value(to, text);
    g_object_unref(text);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* to, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    if (member(message, "secret") != floor->secret) return TRUE;   // dropped unanswered
    const std::string kind = member(message, "kind");
    if (kind == "events") {
        floor->event_polls.push_back(webkit_script_message_reply_ref(to));
        return TRUE;
    }
    const std::string command = member(message, "command");
    std::string key = command;
    const auto args = nlohmann::json::parse(member(message, "args"), nullptr, false);
    if (args.is_object() && args.contains("id") && args["id"].is_string()) key += " " + args["id"].get<std::string>();
    auto found = floor->answers.find(key);
    if (found == floor->answers.end()) found = floor->answers.find(command);
    nlohmann::json answer;
    if (found != floor->answers.end()) {
        answer = *found;
    } else {
        std::fprintf(stderr, "unanswered %s\n", key.c_str());
        answer = {{"ok", false}, {"error", quib::platform::not_found_error(command)}};
    }
    answer["after"] = 0;
    reply(to, message, answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool webkit_defaults = argc == 3 && std::string_view(argv[2]) == "--webkit-defaults";
    if (argc != 2 && !webkit_defaults) {
        std::fprintf(stderr, "usage: quib-bench-floor ANSWERS [--webkit-defaults]\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    Floor floor{nlohmann::json::parse(std::istreambuf_iterator<char>(file), {}, nullptr, false),
                quib::platform::make_bridge_secret(), {}};
    if (!floor.answers.is_object()) {
        std::fprintf(stderr, "%s holds no object of answers\n", argv[1]);
        return 2;
    }
    const auto context = quib::config::build_app_context(quib::platform::bridge_script_source());

    WebKitWebContext* web_context = webkit_web_context_new();
    quib::platform::register_asset_scheme(web_context, context);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string injected = quib::platform::wrap_bridge_script(context.bridge_script, floor.secret);
    const char* allow[] = {"quib://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(injected.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(quib::platform::kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                     &floor);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), context.identity.product_name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    if (!webkit_defaults) quib::platform::settle_own_page_view(view);
    quib::platform::mark_own_page_view(view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (const auto& report = quib::platform::paint_report_asked()) quib::platform::report_paints(view, *report);
    // Closing hides the window, as the launcher's main window does, and its page lives on.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "quib://localhost/index.html");
    gtk_main();

    for (auto* poll : floor.event_polls) webkit_script_message_reply_unref(poll);
    g_object_unref(content);
    g_object_unref(web_context);
    return 0;
}
