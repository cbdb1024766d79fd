#pragma once

#include <cstdint>

#include "core/src/ops/broker_mutex.h"

namespace quillora::core {

// The file commands' shared state behind one mutex.
struct NativeFileBroker {
    BrokerMutex lock;
    std::uint64_t generation_counter = 0;
};

}  // namespace quillora::core
