#include "shell/args.h"

#include <string.h>

#include <cstring>

namespace quillora::shell {

void wipe(std::string& text) noexcept {
    // explicit_bzero: stores the compiler may not drop although the buffer is about to die.
    if (text.capacity() > 0) ::explicit_bzero(text.data(), text.capacity());
    text.clear();
}

Args::Args(Json value) : raw_(value.dump()), parsed_(std::move(value)) {}

Args::Args(Args&& other) noexcept
    : raw_(std::move(other.raw_)), parsed_(std::move(other.parsed_)), in_text_(std::move(other.in_text_)) {
    other.raw_.clear();
    other.parsed_.reset();
    other.in_text_.clear();
}

Args& Args::operator=(Args&& other) noexcept {
    if (this != &other) {
        wipe(raw_);
        raw_ = std::move(other.raw_);
        parsed_ = std::move(other.parsed_);
        in_text_ = std::move(other.in_text_);
        other.raw_.clear();
        other.parsed_.reset();
        other.in_text_.clear();
    }
    return *this;
}

Args::~Args() {
    wipe(raw_);
}

const Json& Args::value() const {
    // Values nested without bound cannot be built or copied safely: every copy recurses once per
    // level. The text is read in place when its buffer has the reader's padding, else copied once.
    if (!parsed_) {
        const auto nul = raw_.find('\0');
        if (nul == std::string::npos) {
            parsed_ = parse_json_within_depth(raw_, kMaxArgsDepth).value_or(Json());
        } else {
            // As this reader always has: nlohmann's parser takes a NUL for the end of the text, and
            // the nesting bound holds for all of it.
            parsed_ = nesting_within(raw_, kMaxArgsDepth)
                          ? parse_json_within_depth(std::string_view(raw_).substr(0, nul), kMaxArgsDepth)
                                .value_or(Json())
                          : Json();
        }
    }
    take_in_text(std::nullopt);
    return *parsed_;
}

void Args::take_in_text(std::optional<std::string_view> key) const {
    std::erase_if(in_text_, [&](const TextSpan& span) {
        if (key && span.key != *key) return false;
        (*parsed_)[span.key] = raw_.substr(span.offset, span.length);
        return true;
    });
}

std::optional<std::string_view> Args::text_member(std::string_view key) const {
    for (const auto& span : in_text_)
        if (span.key == key) return std::string_view(raw_).substr(span.offset, span.length);
    const Json* v = member(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
}

const Json* Args::member(std::string_view key) const {
    if (!parsed_) {
        value();
    } else if (!in_text_.empty()) {
        take_in_text(key);
    }
    const Json& v = *parsed_;
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

}  // namespace quillora::shell
