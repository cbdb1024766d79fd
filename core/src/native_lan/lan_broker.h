#pragma once

#include <memory>

#include "core/src/native_lan/scope_records.h"
#include "core/src/ops/broker_mutex.h"

namespace quillora::core {

// The local-network commands' shared state behind one mutex.
struct NativeLanBroker {
    BrokerMutex lock;
    std::shared_ptr<lan::IosScopeRecord> ios_scope;
    std::shared_ptr<lan::AndroidScopeRecord> android_scope;
};

}  // namespace quillora::core
