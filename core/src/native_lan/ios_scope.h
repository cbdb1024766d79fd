// The iOS platform scope of a LAN session: a lease measured on the platform's own clock, tested
// before every LAN step and released through the platform when the scope ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/src/native_lan/scope_records.h"
#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/deadline.h"

namespace quillora::core::lan {

struct IosLanScope {
    IosLanScope(ops::Instant deadline, std::shared_ptr<IosScopeContext> context, std::uint64_t default_end)
        : deadline(deadline), context(std::move(context)), default_end_bound(default_end) {}
    IosLanScope(const IosLanScope&) = delete;
    IosLanScope& operator=(const IosLanScope&) = delete;
    ~IosLanScope();

    const ops::Instant deadline;
    const std::shared_ptr<IosScopeContext> context;
    const std::uint64_t default_end_bound;
    BrokerMutex clock_guard;
    std::uint64_t last_reading = 0;
    SetOnce<ScopeToken> release_token;
    SetOnce<IosLease> lease;
    std::atomic<bool> closing{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> cleanup_started{false};
};

ScopeCheck check_ios_scope(IosLanScope& scope);
std::expected<void, LanError> check_ios_scope_plain(IosLanScope& scope);
std::expected<void, LanError> check_ios_scope_ready(IosLanScope& scope);
// Ends the scope: ends its lease (every time), and starts its clean-up at most once.
void close_ios_scope(IosLanScope& scope);

}  // namespace quillora::core::lan
