/*
 * Makes the failure sentences of the engine runner and writes a failure record in two forms, JSON
 * for the page and a debug text. Each maker only composes a message; the EngineError constructor
 * then derives the Trouble from it, so the wording here also decides the heading.
 * engine_error_json takes the record apart, while debug_form walks its fields in order through a
 * RecordWriter that places brackets, commas and indents.
 */
#include "trouble/engine_error.hpp"

#include <cstdio>

#include "support/utf8.hpp"

namespace quib::trouble {
namespace {

// Adds the closing full stop itself, so `fill` should come without one.
std::string sentence(std::string_view head, std::string_view fill) {
    std::string out(head);
    out.append(fill);
    out.push_back('.');
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Where char is signed, bytes from 0x80 up are negative; without the cast they
                // would count as below 0x20 and be escaped.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buffer;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Writes `Name { field: value, ... }` on one line, or one field a line, nested values indented.
class RecordWriter {
public:
    explicit RecordWriter(bool alternate) : alternate_(alternate) {}

    // An empty name writes the bare bracket, as for a list. Every open needs its own close, since
    // depth_ sets the indent.
    void open(std::string_view name, char bracket) {
        out_.append(name);
        if (!name.empty()) out_.push_back(' ');
        out_.push_back(bracket);
        ++depth_;
        first_ = true;
    }
    // Call it before each value, since the separator is written here; list elements pass an empty
    // name.
    void field(std::string_view name) {
        separate();
        if (!name.empty()) {
            out_.append(name);
            out_.append(": ");
        }
    }
    void value(std::string_view text) { out_.append(text); }
    // `empty_list` must be true when nothing was written since open, or the alternate form would
    // put a comma right after the bracket. An empty list thus stays "[]" in both forms.
    void close(char bracket, bool empty_list = false) {
        --depth_;
        if (alternate_ && !empty_list) {
            out_.append(",\n");
            indent();
        } else if (!empty_list && bracket == '}') {
            out_.push_back(' ');
        }
        out_.push_back(bracket);
        // One flag serves all levels: what was just closed is itself a member of the enclosing
        // record, so the next field there needs a comma.
        first_ = false;
    }
    std::string take() { return std::move(out_); }

private:
    void separate() {
        if (alternate_) {
            if (!first_) out_.push_back(',');
            out_.push_back('\n');
            indent();
        } else {
            // On one line a record gets a blank inside its braces and a list gets none: `{ a: 1,
            // b: [x, y] }`.
            out_.append(first_ ? (out_.back() == '{' ? " " : "") : ", ");
        }
        first_ = false;
    }
    void indent() { out_.append(static_cast<std::size_t>(depth_) * 4, ' '); }

    bool alternate_;
    int depth_ = 0;
    bool first_ = true;
    std::string out_;
};

}  // namespace

EngineError could_not_start(std::string_view reason) { return EngineError(sentence("The quib could not be started: ", reason)); }
EngineError could_not_wait(std::string_view reason) { return EngineError(sentence("The quib could not be waited for: ", reason)); }
// "took longer than" is the phrase explain_trouble looks for; reworded, this failure would lose
// its heading "That took too long".
EngineError took_too_long(std::uint64_t limit_seconds) {
    return EngineError("The quib took longer than " + std::to_string(limit_seconds) +
                       " seconds and was stopped. Nothing was left half done: an install stages everything "
                       "before it touches what is already there.");
}
EngineError could_not_hand_key(std::string_view reason) {
    return EngineError(sentence("The key could not be handed to the quib: ", reason));
}
EngineError lost_track_of_job(std::string_view description) {
    return EngineError(sentence("The launcher lost track of that job: ", description));
}

// The message and lines are moved out of the caller's copy, but the trouble is only read, because
// its texts are checked again below.
nlohmann::json engine_error_json(EngineError error) {
    nlohmann::json out = nlohmann::json::object();
    out["message"] = std::move(error.message);
    nlohmann::json lines = nlohmann::json::array();
    for (auto& line : error.commentary) lines.push_back(std::move(line));
    out["commentary"] = std::move(lines);
    out["trouble"] = trouble_json(error.trouble);
    // Our texts are UTF-8 by construction; should one not be, the page still gets one sentence.
    bool writable = support::is_valid_utf8(out["message"].get_ref<const std::string&>()) &&
                    support::is_valid_utf8(error.trouble.head) && support::is_valid_utf8(error.trouble.also);
    for (const auto& line : out["commentary"]) writable = writable && support::is_valid_utf8(line.get_ref<const std::string&>());
    // The trial dump runs only for text that failed the check. It throws on invalid UTF-8, and the
    // reason then replaces the whole object, so a reader must expect a string as well as an
    // object.
    if (!writable) {
        try {
            (void)out.dump();
        } catch (const nlohmann::json::exception& e) {
            return nlohmann::json(std::string(e.what()));
        }
    }
    return out;
}

std::string debug_form(const EngineError& error, bool alternate) {
    RecordWriter w(alternate);
    w.open("EngineError", '{');
    w.field("message");
    w.value(debug_quoted(error.message));
    w.field("commentary");
    w.open("", '[');
    for (const auto& line : error.commentary) {
        w.field("");
        w.value(debug_quoted(line));
    }
    w.close(']', error.commentary.empty());
    w.field("trouble");
    w.open("Trouble", '{');
    w.field("head");
    w.value(debug_quoted(error.trouble.head));
    w.field("also");
    w.value(debug_quoted(error.trouble.also));
    w.field("offer_port");
    // An offered port 8081 is written as some(8081).
    w.value(error.trouble.offer_port ? "some(" + std::to_string(*error.trouble.offer_port) + ")" : "none");
    w.field("offer_log");
    w.value(error.trouble.offer_log ? "true" : "false");
    w.close('}');
    w.close('}');
    return w.take();
}

}  // namespace quib::trouble
