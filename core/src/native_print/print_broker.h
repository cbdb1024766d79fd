#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/cancel_signal.h"
#include "core/src/ops/deadline.h"
#include "platform/clock.h"

namespace quillora::core {

// The print commands' shared state. No command opens a print session in this build, so `current`
// stays empty and `past_sessions` stays empty; cancel answers from the id's form alone.
struct NativePrintBroker {
    struct Session {
        std::string operation_id;
        ops::Instant deadline;
        std::shared_ptr<std::atomic<bool>> cancelled;
        ops::CancelSignal cancel_signal;
        std::uint64_t sequence = 0;
        bool may_have_submitted = false;
    };
    struct PastSession {
        std::string operation_id;
        bool may_have_submitted = false;
    };
    BrokerMutex lock;
    std::optional<Session> current;
    std::vector<PastSession> past_sessions;
    std::shared_ptr<platform::Clock> clock = platform::steady_clock();
};

}  // namespace quillora::core
