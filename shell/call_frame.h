// What crosses the page bridge before any command sees it: the framing of one call, and how deeply
// a call's arguments may nest. No display needed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace quillora::shell {

// Arguments nested deeper than this many arrays and objects are refused as not valid JSON: the
// readers and writers of JSON values recurse, and a page must not be able to exhaust a stack.
inline constexpr std::size_t kMaxArgsDepth = 512;

// Bytes the JSON reader may read past a text's end (simdjson's padding). A text whose buffer holds
// that many more is read in place; any other is copied once into a padded buffer, wiped afterwards.
inline constexpr std::size_t kJsonPadding = 64;

// A call's arguments text and how many bytes from its start are readable: a string's capacity.
struct ArgsText {
    ArgsText(const std::string& s) : text(s), readable(s.capacity()) {}
    ArgsText(std::string_view s) : text(s), readable(s.size()) {}
    ArgsText(const char* s) : ArgsText(std::string_view(s)) {}
    std::string_view text;
    std::size_t readable;
};

// Grows `text`'s buffer to hold kJsonPadding bytes past its end when it does not, wiping the old
// one (it may hold a secret).
void reserve_json_padding(std::string& text);

// True when `text` is one JSON value nested at most `max_depth` arrays or objects deep. No value is
// built and the reader recurses at most `max_depth` levels, so text of any length and depth is safe
// to read. Accepts and refuses exactly what nlohmann's parser does (reference:: below), a UTF-8
// byte order mark included; a NUL anywhere is refused.
bool valid_json_within_depth(ArgsText text, std::size_t max_depth = kMaxArgsDepth);

// The value of `text` when valid_json_within_depth holds for it, built in the same single pass;
// the value is the one Json::parse gives (same types, numbers, member order, the last of duplicate
// keys at the place of the first).
std::optional<Json> parse_json_within_depth(ArgsText text, std::size_t max_depth = kMaxArgsDepth);

// A long string member of an arguments object, left where it is in the text: the value holds a
// null in its place until a reader asks for it (Args copies it out then, or hands out a view).
struct TextSpan {
    std::string key;
    std::size_t offset;  // of the string's first byte in the text
    std::size_t length;
};
// Strings shorter than this are copied into the value as usual.
inline constexpr std::size_t kInTextStringBytes = 64 << 10;

struct ArgsValue {
    Json value;
    std::vector<TextSpan> in_text;  // members of the document's own object only, without escapes
};

// parse_json_within_depth, with the strings of at least `in_text_from` bytes in the document's own
// object left in the text.
std::optional<ArgsValue> parse_args_value(ArgsText text, std::size_t max_depth = kMaxArgsDepth,
                                          std::size_t in_text_from = kInTextStringBytes);

namespace reference {
// The same two on nlohmann's own parser: what the above are held to by the tests and the fuzz
// harness, and what reads a text simdjson cannot take (past its 4 GiB capacity, or out of memory).
bool valid_json_within_depth(std::string_view text, std::size_t max_depth = kMaxArgsDepth);
std::optional<Json> parse_json_within_depth(std::string_view text, std::size_t max_depth = kMaxArgsDepth);
}  // namespace reference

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
