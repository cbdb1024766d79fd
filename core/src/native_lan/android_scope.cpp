/*
 * Tests an Android scope against its clock bounds and its lease, and releases it through the
 * platform once it ends. A check runs the clock test, then asks for the lease's status; the plain
 * and ready forms narrow that one result. Closing marks the scope, copies what the release needs
 * out of it and builds a call that ends the lease before sending the release request. The shared
 * clean-up then spawns two tasks, one making the call and one receiving its answer, joined by a
 * delivery object and a common deadline.
 */
#include "core/src/native_lan/android_scope.h"

#include "core/src/native_export/export_tasks.h"

namespace quillora::core::lan {
namespace {

// Readings are elapsed-realtime nanoseconds: at least 1, before the end bound, not going back,
// and before the submit bound until the platform says the scope is ready.
std::expected<void, LanError> android_clock_test(AndroidLanScope& scope) {
    // A lease's own bounds replace the defaults as soon as it is set. With a last reading of 500,
    // a submit bound of 800 and an end bound of 1000, 500 passes, 499 fails, and 900 passes only
    // once the scope is ready.
    return run_scope_clock_test(scope, close_android_scope, [&](std::int64_t r) {
        const AndroidLease* lease = scope.lease.get();
        const std::int64_t end = lease ? lease->end_bound : scope.default_end_bound;
        const std::int64_t submit = lease ? lease->submit_bound : scope.default_submit_bound;
        const bool ready = scope.ready.load(std::memory_order_acquire);
        return r >= 1 && r < end && r >= scope.last_reading && (ready || r < submit);
    });
}

}  // namespace

// A failed check keeps its own error. A scope without a lease yields an empty value, so it is
// refused here even when the ready flag is set.
std::expected<void, LanError> scope_check_ready(const ScopeCheck& check, bool ready) {
    if (!check) return std::unexpected(check.error());
    if (*check == std::optional<int>(2) && ready) return {};
    return std::unexpected(lan_error("INVALID_OPERATION"));
}

AndroidLanScope::~AndroidLanScope() {
    close_android_scope(*this);
}

ScopeCheck check_android_scope(AndroidLanScope& scope) {
    if (auto r = android_clock_test(scope); !r) return std::unexpected(r.error());
    const AndroidLease* lease = scope.lease.get();
    // No lease yet is a success with an empty value, not an error.
    if (lease == nullptr) return std::optional<int>{};
    const AndroidBridgeServices* services = scope.context->services->get();
    // Without its services the lease cannot be asked about; the scope stays open.
    if (services == nullptr || !services->leases || !services->leases->lease_status)
        return std::unexpected(lan_error("UNSUPPORTED_PLATFORM"));
    return finish_lease_check(
        services->leases->lease_status(*lease), [&] { close_android_scope(scope); },
        [&] { return android_clock_test(scope); });
}

std::expected<void, LanError> check_android_scope_plain(AndroidLanScope& scope) {
    return scope_check_plain(check_android_scope(scope));
}

std::expected<void, LanError> check_android_scope_ready(AndroidLanScope& scope) {
    return scope_check_ready(check_android_scope(scope), scope.ready.load(std::memory_order_acquire));
}

void close_android_scope(AndroidLanScope& scope) {
    scope.closing.store(true, std::memory_order_release);
    const ScopeToken* token = scope.release_token.get();
    // Returning before the flag below is touched lets a later close, made once a token is set,
    // still start the clean-up.
    if (token == nullptr) return;
    // The exchange lets one caller through, however many failed checks and the destructor close
    // the same scope.
    if (scope.cleanup_started.exchange(true, std::memory_order_acq_rel)) return;
    std::optional<BridgeBinding> binding;
    if (const BridgeBinding* b = scope.bridge_binding.get()) binding = *b;
    std::optional<AndroidLease> lease;
    if (const AndroidLease* l = scope.lease.get()) lease = *l;
    const AndroidBridgeServices* services = scope.context->services->get();
    if (services == nullptr || !services->requests || !services->leases) return;

    ScopeCleanup cleanup;
    cleanup.runtime = services->runtime;
    cleanup.clock = scope.context->clock;
    cleanup.flags = scope.context->flags;
    auto leases = services->leases;
    auto requests = services->requests;
    // Holds copies, since the clean-up may outlive the scope.
    auto end_lease = [leases, lease] {
        if (lease && leases->end_lease) leases->end_lease(*lease);
    };
    if (binding) {
        BridgeReleaseRequest request{binding->stage, binding->key, binding->ticket};
        cleanup.call = [requests, end_lease, request](DeadlineCheck check) -> BridgeCall {
            end_lease();
            if (!requests->start_bridge_request)
                return []() -> BridgeCall { co_return std::unexpected(lan_error("UNSUPPORTED_PLATFORM")); }();
            return requests->start_bridge_request(request, std::move(check));
        };
        cleanup.on_answer = [b = *binding](Json reply) { (void)read_bridge_reply_value(reply, b); };
    } else {
        // Without a binding the token alone identifies what to release, and no answer handler is
        // set.
        ScopeReleaseRequest request{*token};
        cleanup.call = [requests, end_lease, request](DeadlineCheck) -> BridgeCall {
            end_lease();
            return release_as_answer(requests->start_release, request);
        };
    }
    (void)start_scope_cleanup(std::move(cleanup));
}

// Parameters are taken by value because the coroutine can still be suspended after the calling
// lambda has returned. Success becomes a null Json, so both kinds of release share one result
// type.
BridgeCall release_as_answer(std::function<ReleaseCall(ScopeReleaseRequest)> start,
                             ScopeReleaseRequest request) {
    if (!start) co_return std::unexpected(lan_error("UNSUPPORTED_PLATFORM"));
    auto r = co_await start(request);
    if (!r) co_return std::unexpected(r.error());
    co_return Json(nullptr);
}

// Shared by both platforms' finalisers.
bool start_scope_cleanup(ScopeCleanup cleanup) {
    using namespace native_export;
    using T = std::expected<Json, LanError>;
    if (cleanup.runtime == nullptr || !cleanup.clock || !cleanup.flags || !cleanup.call) return false;
    const auto deadline = cleanup.clock->now() + kScopeCleanupLimit;
    auto [signal, waiter] = ops::new_cancel_signal();
    StepGuard guard{std::move(waiter), cleanup.clock, deadline, always_current_probe()};
    if (guard.poll() != -1) return false;
    // When the flag is already taken, nothing is spawned and the answer is false.
    if (!BrokerFlags::try_take(cleanup.flags->first)) return false;
    FlagGuard claim(cleanup.flags, &BrokerFlags::first);
    // Must subscribe before the signal is moved into the receiving task below.
    StepGuard task_guard{signal.subscribe(), cleanup.clock, deadline, always_current_probe()};
    auto delivery = std::make_shared<StepDelivery<T>>(nullptr);
    // The deadline itself is already too late: for a deadline of 130, 129 passes and 130 gives
    // TIMEOUT.
    DeadlineCheck check = [clock = cleanup.clock, deadline]() -> std::expected<void, LanError> {
        if (clock->now() < deadline) return {};
        return std::unexpected(lan_error("TIMEOUT"));
    };
    std::function<platform::Task<T>()> factory = [call = std::move(cleanup.call), check]() {
        return call(check);
    };
    cleanup.runtime->spawn(
        run_step_task<T>(std::move(task_guard), std::move(claim), std::move(factory), delivery));
    // Captures nothing and takes everything as parameters, which live in the coroutine frame;
    // captures would die with this local lambda.
    auto receive = [](StepGuard guard, ops::CancelSignal signal, std::shared_ptr<StepDelivery<T>> delivery,
                      std::function<void(Json)> on_answer) -> platform::Task<void> {
        auto answer = co_await await_step<T>(std::move(guard), std::move(signal), std::move(delivery));
        // Cancelled, expired, a closed channel or a failed call end the clean-up with no effect.
        if (auto* value = std::get_if<T>(&answer); value != nullptr && value->has_value() && on_answer)
            on_answer(std::move(**value));
    };
    cleanup.runtime->spawn(
        receive(std::move(guard), std::move(signal), delivery, std::move(cleanup.on_answer)));
    // True means both tasks were handed to the runtime, not that the release succeeded.
    return true;
}

}  // namespace quillora::core::lan
