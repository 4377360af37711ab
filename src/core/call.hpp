#pragma once

#include <string>

// What a page call carries besides its name, as every engine delivers it.
namespace glow {

// The call's arguments: a JSON text of named arguments, or a raw bytes payload.
struct Payload {
    enum class Kind { json, bytes };
    Kind kind = Kind::json;
    std::string data;  // JSON text, or the raw bytes
};

// Where a call came from, as the engine observed it. Never anything the page states about itself.
struct Caller {
    std::string origin;  // "scheme://host[:port]" of the calling frame; empty when unknown
    std::string window_label;
    std::string webview_label;
};

// One answer to one call: a JSON value on success, a JSON string carrying the text on failure.
struct Answer {
    bool ok = false;
    std::string json;
};

Answer success_answer(std::string json_value);
Answer failure_answer(const std::string& text);

}  // namespace glow
