#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/src/broker_flags.h"

namespace quillora::core {

// The record shared by the export and share commands.
struct ExportRecord {
    std::mutex operations_mutex;
    std::mutex presenter_mutex;
    std::shared_ptr<BrokerFlags> flags;
    std::optional<bool> supported;  // neither true nor false until the platform says
    bool available = false;
    bool presenter_ready = false;
};

// A handle to the one export record.
struct NativeExportBroker {
    std::shared_ptr<ExportRecord> record;
};

}  // namespace quillora::core
