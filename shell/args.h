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

  private:
    std::string raw_;
    mutable std::optional<Json> parsed_;
};

// Wipes a text's whole capacity before it is released.
void wipe(std::string& text) noexcept;

}  // namespace quillora::shell
