/*
 * Tests a scope by its clock first and then by its lease, and closes it. The plain and ready
 * checks both build on check_ios_scope, and the destructor shares close_ios_scope with the failure
 * paths.
 */
#include "core/src/native_lan/ios_scope.h"

namespace quillora::core::lan {
namespace {

// Unsigned readings before the end bound, not going back; no lower limit and no submit bound.
std::expected<void, LanError> ios_clock_test(IosLanScope& scope) {
    return run_scope_clock_test(scope, close_ios_scope, [&](std::uint64_t r) {
        // The lease's end bound replaces the default once a lease is set. With a last reading of
        // 500 and an end of 900, 500 and 899 pass, while 499 and 900 fail.
        const IosLease* lease = scope.lease.get();
        return r < (lease ? lease->end_bound : scope.default_end_bound) && r >= scope.last_reading;
    });
}

}  // namespace

IosLanScope::~IosLanScope() {
    close_ios_scope(*this);
}

ScopeCheck check_ios_scope(IosLanScope& scope) {
    if (auto r = ios_clock_test(scope); !r) return std::unexpected(r.error());
    const IosLease* lease = scope.lease.get();
    if (lease == nullptr) return std::optional<int>{};
    return finish_lease_check(
        scope.context->leases->lease_status(*lease), [&] { close_ios_scope(scope); },
        [&] { return ios_clock_test(scope); });
}

std::expected<void, LanError> check_ios_scope_plain(IosLanScope& scope) {
    return scope_check_plain(check_ios_scope(scope));
}

std::expected<void, LanError> check_ios_scope_ready(IosLanScope& scope) {
    return scope_check_ready(check_ios_scope(scope), scope.ready.load(std::memory_order_acquire));
}

void close_ios_scope(IosLanScope& scope) {
    scope.closing.store(true, std::memory_order_release);
    // This stands before the early returns, so the lease is ended even when there is no release
    // token.
    if (const IosLease* lease = scope.lease.get()) scope.context->leases->end_lease(*lease);
    const ScopeToken* token = scope.release_token.get();
    if (token == nullptr) return;
    // The exchange lets one caller through when several close at once. It follows the token test,
    // so closing without a token leaves the flag unset.
    if (scope.cleanup_started.exchange(true, std::memory_order_acq_rel)) return;
    const auto* start = scope.context->start_release->get();
    platform::Runtime* const* runtime = scope.context->runtime->get();
    if (start == nullptr || !*start || runtime == nullptr) return;

    ScopeCleanup cleanup;
    cleanup.runtime = *runtime;
    cleanup.clock = scope.context->clock;
    cleanup.flags = scope.context->flags;
    cleanup.call = [start = *start, request = ScopeReleaseRequest{*token}](DeadlineCheck) {
        return release_as_answer(start, request);
    };
    (void)start_scope_cleanup(std::move(cleanup));
}

}  // namespace quillora::core::lan
