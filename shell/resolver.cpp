#include "shell/resolver.h"

namespace quillora::shell {

struct Resolver::Slot {
    explicit Slot(AnswerSink s) : sink(std::move(s)) {}
    ~Slot() {
        // Runs on the thread that drops the last copy, so the sink may be called from there.
        if (!done.exchange(true)) {
            sink(Answer{Answer::Kind::Error, Json("the command ended without an answer").dump(), {}});
        }
    }
    AnswerSink sink;
    std::atomic<bool> done{false};
};

Resolver::Resolver(AnswerSink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

void Resolver::answer(Answer a) {
    // exchange() tests and sets in one step, so only one of two racing callers sees false. Without
    // a slot the answer is dropped.
    if (!slot_ || slot_->done.exchange(true)) return;
    slot_->sink(std::move(a));
}

void Resolver::resolve(const Json& value) {
    answer(Answer{Answer::Kind::Json, compact_json(value), {}});
}
void Resolver::resolve_json_text(std::string text) {
    answer(Answer{Answer::Kind::Json, std::move(text), {}});
}
void Resolver::resolve_bytes(std::vector<std::uint8_t> bytes) {
    answer(Answer{Answer::Kind::Bytes, {}, std::move(bytes)});
}
void Resolver::reject(const Json& error) {
    answer(Answer{Answer::Kind::Error, compact_json(error), {}});
}
bool Resolver::answered() const {
    return slot_ && slot_->done.load();
}

}  // namespace quillora::shell
