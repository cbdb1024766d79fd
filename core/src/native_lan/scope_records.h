#pragma once

#include <memory>

#include "core/src/broker_flags.h"

namespace quillora::core::lan {

// The mobile scope records. This build never attaches a scope to a session; the records are held.
struct IosScopeRecord {
    std::shared_ptr<BrokerFlags> flags;
};

struct AndroidScopeRecord {
    std::shared_ptr<BrokerFlags> flags;
};

}  // namespace quillora::core::lan
