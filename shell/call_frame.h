// What crosses the page bridge before any command sees it: the framing of one call, and how deeply
// a call's arguments may nest. No display needed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.h"

namespace quillora::shell {

// Arguments nested deeper than this many arrays and objects are refused as not valid JSON: the
// readers and writers of JSON values recurse, and a page must not be able to exhaust a stack.
inline constexpr std::size_t kMaxArgsDepth = 512;

// True when `text` is one JSON value nested at most `max_depth` arrays or objects deep. One pass,
// no value is built and nothing recurses, so text of any length and depth is safe to read.
bool valid_json_within_depth(std::string_view text, std::size_t max_depth = kMaxArgsDepth);

// The value of `text` when valid_json_within_depth holds for it, built in the same single pass
// (nothing recurses deeper than `max_depth`); the value is the one Json::parse gives.
std::optional<Json> parse_json_within_depth(std::string_view text, std::size_t max_depth = kMaxArgsDepth);

// True when no array or object in `text` opens deeper than `max_depth` (strings are skipped; the
// text need not be valid JSON). For readers that build a value afterwards.
bool nesting_within(std::string_view text, std::size_t max_depth);

struct CallFrame {
    std::string key;
    std::string command;
    std::string args;  // JSON text, as the page wrote it
};

// One call as the page bridge writes it: the key, "\n", the command name as a JSON string literal,
// "\n", the arguments' JSON text to the message's end. The name is a literal so that no character
// of it can move a boundary; an escaped unpaired surrogate becomes U+FFFD (no command holds one).
// Null when the message has another shape.
std::optional<CallFrame> parse_call_frame(std::string_view message);

}  // namespace quillora::shell
