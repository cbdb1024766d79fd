#pragma once

#include <atomic>
#include <mutex>

namespace quillora::core {

// A broker's one mutex with the "poisoned" flag beside it: a holder that fails while holding it
// sets the flag, and every later locker is told the state is unavailable.
struct BrokerMutex {
    std::mutex mutex;
    std::atomic<bool> poisoned{false};
};

}  // namespace quillora::core
