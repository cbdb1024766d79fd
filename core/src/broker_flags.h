#pragma once

#include <atomic>
#include <memory>

namespace quillora::core {

// Two flags shared by the holders of one record. A holder sets a flag only by compare-and-set
// from clear to set before it starts a background task, so one task of that kind runs at a time.
struct BrokerFlags {
    std::atomic<bool> first{false};
    std::atomic<bool> second{false};

    static bool try_take(std::atomic<bool>& flag) {
        bool expected = false;
        return flag.compare_exchange_strong(expected, true);
    }
};

inline std::shared_ptr<BrokerFlags> new_broker_flags() {
    return std::make_shared<BrokerFlags>();
}

}  // namespace quillora::core
