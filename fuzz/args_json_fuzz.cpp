// The arguments reader against nlohmann's parser on the same text: the same verdict and, when the
// text is accepted, the same value to the type and the bit. Every way the shell reads a call's
// arguments is held to it: in place and copied, checked only, with long strings left in the text
// (every string here, so short inputs reach that path), at the shell's nesting bound and at a
// small one, and the lazy read of Args against the parse it has always done.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/args.h"
#include "shell/call_frame.h"
#include "tests/support/json_identical.h"

using namespace quillora;
using testing::json_identical;

namespace {

[[noreturn]] void differ(const char* what, std::string_view text) {
    std::fprintf(stderr, "args_json: %s differs on %zu bytes\n", what, text.size());
    __builtin_trap();
}

void same(const std::optional<Json>& got, const std::optional<Json>& want, const char* what,
          std::string_view text) {
    if (got.has_value() != want.has_value()) differ(what, text);
    if (got && !json_identical(*got, *want)) differ(what, text);
}

void compare_at(std::string_view text, const std::string& padded, std::size_t depth) {
    const auto want = shell::reference::parse_json_within_depth(text, depth);
    if (shell::reference::valid_json_within_depth(text, depth) != want.has_value())
        differ("reference check", text);
    same(shell::parse_json_within_depth(text, depth), want, "copied parse", text);
    same(shell::parse_json_within_depth(padded, depth), want, "in-place parse", text);
    if (shell::valid_json_within_depth(text, depth) != want.has_value()) differ("copied check", text);
    if (shell::valid_json_within_depth(padded, depth) != want.has_value()) differ("in-place check", text);

    for (const std::size_t from : {std::size_t(0), std::size_t(8)}) {
        auto parsed = shell::parse_args_value(padded, depth, from);
        if (parsed.has_value() != want.has_value()) differ("in-text parse", text);
        if (!parsed) continue;
        const shell::Args args(padded, std::move(*parsed));
        if (want->is_object()) {
            for (const auto& [key, v] : want->items()) {
                const auto view = args.text_member(key);
                if (view.has_value() != v.is_string()) differ("text member", text);
                if (view && *view != v.get_ref<const std::string&>()) differ("text member", text);
                const Json* m = args.member(key);
                if (m == nullptr || !json_identical(*m, v)) differ("member", text);
            }
        }
        if (!json_identical(args.value(), *want)) differ("in-text value", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string padded;
    padded.reserve(size + shell::kJsonPadding);
    padded.assign(text);
    compare_at(text, padded, shell::kMaxArgsDepth);
    compare_at(text, padded, 3);

    // Args has read its text with Json::parse after a nesting check (a NUL ends the text there).
    Json old = shell::nesting_within(text, shell::kMaxArgsDepth)
                   ? Json::parse(text, nullptr, /*allow_exceptions=*/false)
                   : Json(Json::value_t::discarded);
    if (old.is_discarded()) old = Json();
    if (!json_identical(shell::Args(std::string(text)).value(), old)) differ("lazy Args value", text);
    return 0;
}
