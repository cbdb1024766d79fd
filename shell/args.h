#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/call_frame.h"
#include "shell/json.h"

namespace quillora::shell {

// The arguments of one page call. The raw JSON text is kept (and wiped on release) so that a
// plugin holding secrets can parse it without leaving copies in a general JSON value; the parsed
// value is built only when a reader first asks for it.
class Args {
  public:
    static constexpr std::size_t kMaxArgsDepth = shell::kMaxArgsDepth;

    Args() = default;
    explicit Args(std::string raw) : raw_(std::move(raw)) {}
    explicit Args(Json value);
    // The text and the value already parsed from it.
    Args(std::string raw, Json parsed) : raw_(std::move(raw)), parsed_(std::move(parsed)) {}
    // The text and its value with long strings left in it (parse_args_value).
    Args(std::string raw, ArgsValue parsed)
        : raw_(std::move(raw)), parsed_(std::move(parsed.value)), in_text_(std::move(parsed.in_text)) {}
    Args(Args&& other) noexcept;
    Args& operator=(Args&& other) noexcept;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args();

    const std::string& raw() const { return raw_; }
    // The parsed arguments; a JSON null when the text is empty, not JSON, or nests arrays and
    // objects deeper than kMaxArgsDepth.
    const Json& value() const;
    // The member `key` when the arguments are an object holding it.
    const Json* member(std::string_view key) const;
    // The member `key` when it is a string: a view of it where it stands in the text when it was
    // left there (a save's megabytes of Base64 are never copied), else of the value's string. Valid
    // while these arguments live.
    std::optional<std::string_view> text_member(std::string_view key) const;

  private:
    // Copies the long strings left in the text (of `key` only, when given) into the value.
    void take_in_text(std::optional<std::string_view> key) const;

    std::string raw_;
    mutable std::optional<Json> parsed_;
    mutable std::vector<TextSpan> in_text_;
};

// Wipes a text's whole capacity before it is released.
void wipe(std::string& text) noexcept;

}  // namespace quillora::shell
