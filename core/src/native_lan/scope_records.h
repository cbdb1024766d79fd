// The mobile platforms' scope contexts: what a platform side installs so that a LAN session can be
// bound to the platform's own local-network scope. One context of each kind lives for the whole
// process; on the desktop build their services are never installed and no scope is ever attached.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "core/src/broker_flags.h"
#include "core/src/native_lan/android_scope_wire.h"
#include "core/src/native_lan/lan_error.h"
#include "core/src/ops/broker_mutex.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "shell/json.h"

namespace quillora::core::lan {

// A cell written at most once and read from any thread afterwards.
template <class T>
class SetOnce {
  public:
    SetOnce() = default;
    SetOnce(const SetOnce&) = delete;
    SetOnce& operator=(const SetOnce&) = delete;
    ~SetOnce() { delete ptr_.load(std::memory_order_acquire); }
    // False when the cell was already set (the value is then dropped).
    bool set(T value) {
        auto* fresh = new T(std::move(value));
        T* expected = nullptr;
        if (ptr_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
        delete fresh;
        return false;
    }
    const T* get() const { return ptr_.load(std::memory_order_acquire); }

  private:
    std::atomic<T*> ptr_{nullptr};
};

using ScopeToken = std::array<std::uint8_t, 32>;

// What the platform is asked to release when a scope ends.
struct ScopeReleaseRequest {
    ScopeToken token{};
};
// The same through the Android bridge: the binding's stage, key and ticket.
struct BridgeReleaseRequest {
    int stage = 0;
    BridgeKey key;
    ops::Uuid ticket{};
};

// A pending platform call ends with one result: nothing, or the bridge's JSON reply.
using ReleaseCall = platform::Task<std::expected<void, LanError>>;
using BridgeCall = platform::Task<std::expected<Json, LanError>>;
// Success while the clean-up's deadline has not passed, else TIMEOUT.
using DeadlineCheck = std::function<std::expected<void, LanError>()>;

struct AndroidLease {
    std::array<std::uint8_t, 32> data{};
    std::int64_t end_bound = 0;
    std::int64_t submit_bound = 0;
};
struct IosLease {
    std::array<std::uint8_t, 32> data{};
    std::uint64_t end_bound = 0;
};

// The platform hooks; the scope check reads only the platform clock. Unset answers nothing.
template <class Reading>
struct ScopePlatformHooks {
    std::function<std::optional<Reading>()> platform_clock;
    std::optional<Reading> read_clock() const { return platform_clock ? platform_clock() : std::nullopt; }
};

struct AndroidRequestService {
    std::function<ReleaseCall(ScopeReleaseRequest)> start_release;
    std::function<BridgeCall(BridgeReleaseRequest, DeadlineCheck)> start_bridge_request;
};
struct AndroidLeaseService {
    std::function<int(const AndroidLease&)> lease_status;
    std::function<void(const AndroidLease&)> end_lease;
};
struct AndroidBridgeServices {
    platform::Runtime* runtime = nullptr;
    std::shared_ptr<AndroidRequestService> requests;
    std::shared_ptr<AndroidLeaseService> leases;
};

struct AndroidScopeContext {
    std::shared_ptr<BrokerFlags> flags;
    std::shared_ptr<ScopePlatformHooks<std::int64_t>> hooks =
        std::make_shared<ScopePlatformHooks<std::int64_t>>();
    // Set once by the platform side; never set on the desktop build.
    std::shared_ptr<SetOnce<AndroidBridgeServices>> services =
        std::make_shared<SetOnce<AndroidBridgeServices>>();
    std::shared_ptr<platform::Clock> clock = platform::steady_clock();
};

// The iOS lease service always exists; until a platform side replaces it, every lease reads as
// status 0 and ending one does nothing.
struct IosLeaseService {
    std::function<int(const IosLease&)> lease_status = [](const IosLease&) { return 0; };
    std::function<void(const IosLease&)> end_lease = [](const IosLease&) {};
};

struct IosScopeContext {
    std::shared_ptr<BrokerFlags> flags;
    std::shared_ptr<ScopePlatformHooks<std::uint64_t>> hooks =
        std::make_shared<ScopePlatformHooks<std::uint64_t>>();
    std::shared_ptr<IosLeaseService> leases = std::make_shared<IosLeaseService>();
    std::shared_ptr<SetOnce<std::function<ReleaseCall(ScopeReleaseRequest)>>> start_release =
        std::make_shared<SetOnce<std::function<ReleaseCall(ScopeReleaseRequest)>>>();
    std::shared_ptr<SetOnce<platform::Runtime*>> runtime = std::make_shared<SetOnce<platform::Runtime*>>();
    std::shared_ptr<platform::Clock> clock = platform::steady_clock();
};

// The names the broker and start-up use for the two contexts.
using IosScopeRecord = IosScopeContext;
using AndroidScopeRecord = AndroidScopeContext;

// One clean-up of an ended scope: a release task that makes the platform call under a 500 ms
// deadline and a receiving task that hands its answer on. Only one clean-up per context runs at a
// time (the context's first claim flag). False when nothing was started.
inline constexpr std::chrono::milliseconds kScopeCleanupLimit{500};
struct ScopeCleanup {
    platform::Runtime* runtime = nullptr;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<BrokerFlags> flags;
    std::function<BridgeCall(DeadlineCheck)> call;
    std::function<void(Json)> on_answer;  // unset: the answer is dropped
};
bool start_scope_cleanup(ScopeCleanup cleanup);

// What a scope check gives: an error, success without a lease (nothing), or the lease's status.
using ScopeCheck = std::expected<std::optional<int>, LanError>;
// The plain form: every success passes.
inline std::expected<void, LanError> scope_check_plain(const ScopeCheck& check) {
    if (!check) return std::unexpected(check.error());
    return {};
}
// The ready form: only a lease of status 2 on a ready scope passes.
std::expected<void, LanError> scope_check_ready(const ScopeCheck& check, bool ready);

// The clock test both scopes run: an ended scope (closing flag, or its own deadline passed) or a
// reading that `accept` refuses closes the scope and fails as CANCELLED; an accepted reading is
// stored under the clock guard, so readings never go back.
template <class Scope, class Close, class Accept>
std::expected<void, LanError> run_scope_clock_test(Scope& scope, Close close, Accept accept) {
    auto fail = [&] {
        close(scope);
        return std::unexpected(lan_error("CANCELLED"));
    };
    auto ended = [&] {
        return scope.closing.load(std::memory_order_acquire) || scope.context->clock->now() >= scope.deadline;
    };
    if (ended()) return fail();
    auto guard = lock_broker(scope.clock_guard);
    if (!guard) return fail();
    auto reading = scope.context->hooks->read_clock();
    if (!reading || !accept(*reading)) return fail();
    scope.last_reading = *reading;
    if (ended()) return fail();
    return {};
}

// The part both checks share once the lease service answered: a status other than 1 or 2 closes
// the scope; otherwise the clock is tested again, since the service call took time.
template <class Close, class ClockTest>
ScopeCheck finish_lease_check(int status, Close close, ClockTest clock_test) {
    if (status != 1 && status != 2) {
        close();
        return std::unexpected(lan_error("CANCELLED"));
    }
    if (auto r = clock_test(); !r) return std::unexpected(r.error());
    return std::optional<int>(status);
}

// A native release call as the clean-up's answer (null: the release carries no reply).
BridgeCall release_as_answer(std::function<ReleaseCall(ScopeReleaseRequest)> start,
                             ScopeReleaseRequest request);

}  // namespace quillora::core::lan
