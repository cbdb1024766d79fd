#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/json.h"

namespace quillora::shell {

// One answer to one page call.
struct Answer {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    std::string json;                 // compact JSON text for Json and Error
    std::vector<std::uint8_t> bytes;  // raw bytes for Bytes
};

using AnswerSink = std::function<void(Answer)>;

// The one-shot channel through which the page receives exactly one answer. Copies share the same
// slot; the first answer wins and later ones are dropped. Safe from any thread. When every copy is
// gone without an answer, the page is told so rather than left waiting.
class Resolver {
  public:
    Resolver() = default;
    explicit Resolver(AnswerSink sink);

    void resolve(const Json& value);
    void resolve_json_text(std::string text);
    void resolve_bytes(std::vector<std::uint8_t> bytes);
    void reject(const Json& error);

    bool answered() const;
    explicit operator bool() const { return slot_ != nullptr; }

  private:
    struct Slot;
    void answer(Answer a);
    std::shared_ptr<Slot> slot_;
};

}  // namespace quillora::shell
