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

Args::Args(Args&& other) noexcept : raw_(std::move(other.raw_)), parsed_(std::move(other.parsed_)) {
    other.raw_.clear();
    other.parsed_.reset();
}

Args& Args::operator=(Args&& other) noexcept {
    if (this != &other) {
        wipe(raw_);
        raw_ = std::move(other.raw_);
        parsed_ = std::move(other.parsed_);
        other.raw_.clear();
        other.parsed_.reset();
    }
    return *this;
}

Args::~Args() {
    wipe(raw_);
}

const Json& Args::value() const {
    if (!parsed_) {
        // Values nested without bound cannot be built or copied safely: every copy recurses once
        // per level, and the parser itself copies an object's earlier members when it grows.
        if (!nesting_within(raw_, kMaxArgsDepth)) {
            parsed_ = Json();
        } else {
            parsed_ = Json::parse(raw_, nullptr, /*allow_exceptions=*/false);
            if (parsed_->is_discarded()) parsed_ = Json();
        }
    }
    return *parsed_;
}

const Json* Args::member(std::string_view key) const {
    const Json& v = value();
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

}  // namespace quillora::shell
