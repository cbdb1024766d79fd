#pragma once

#include <string>
#include <vector>

#include "core/src/ops/broker_mutex.h"

namespace quillora::core {

// The print commands' shared state. No command opens a print session in this build.
struct NativePrintBroker {
    struct PastSession {
        std::string operation_id;
        bool may_have_submitted = false;
    };
    BrokerMutex lock;
    std::vector<PastSession> past_sessions;
};

}  // namespace quillora::core
