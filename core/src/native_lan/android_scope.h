// The Android platform scope of a LAN session: a lease measured on the platform's elapsed-realtime
// clock, tested before every LAN step and released through the platform (natively or through the
// bridge) when the scope ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/src/native_lan/scope_records.h"
#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/deadline.h"

namespace quillora::core::lan {

struct AndroidLanScope {
    AndroidLanScope(ops::Instant deadline, std::shared_ptr<AndroidScopeContext> context,
                    std::int64_t default_end, std::int64_t default_submit)
        : deadline(deadline),
          context(std::move(context)),
          default_end_bound(default_end),
          default_submit_bound(default_submit) {}
    AndroidLanScope(const AndroidLanScope&) = delete;
    AndroidLanScope& operator=(const AndroidLanScope&) = delete;
    ~AndroidLanScope();

    const ops::Instant deadline;
    const std::shared_ptr<AndroidScopeContext> context;
    const std::int64_t default_end_bound;
    const std::int64_t default_submit_bound;
    // Guards the last accepted platform-clock reading: readings may not go back.
    BrokerMutex clock_guard;
    std::int64_t last_reading = 0;
    SetOnce<ScopeToken> release_token;
    SetOnce<AndroidLease> lease;
    SetOnce<BridgeBinding> bridge_binding;
    std::atomic<bool> closing{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> cleanup_started{false};
};

ScopeCheck check_android_scope(AndroidLanScope& scope);
// The plain form: every success passes.
std::expected<void, LanError> check_android_scope_plain(AndroidLanScope& scope);
std::expected<void, LanError> check_android_scope_ready(AndroidLanScope& scope);
// Ends the scope and starts its clean-up at most once; never waits and never reports.
void close_android_scope(AndroidLanScope& scope);

}  // namespace quillora::core::lan
