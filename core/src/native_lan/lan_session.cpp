/*
 * Runs the life of one LAN session held in the broker's state, from claim to close. A command
 * claims the session, hands it a watched network and its interfaces, and then gets one ticket per
 * device found; the busy flag spans those steps and is cleared when the tickets are issued. The
 * lookups first evict a session that no longer passes its check, so later code works on a live
 * one. Functions that take a LanState expect the caller to hold the broker lock from
 * lock_lan_broker.
 */
#include <algorithm>

#include "core/src/native_lan/android_scope.h"
#include "core/src/native_lan/ios_scope.h"
#include "core/src/native_lan/lan_broker.h"
#include "core/src/ops/text.h"
#include "core/src/ops/uuid.h"

namespace quillora::core::lan {

LanSession::~LanSession() {
    // A session may arrive here already finished. Raising the cancelled flag and the epoch's stop
    // request a second time changes nothing.
    finish_lan_session(*this);
}

// Hands back the guard and the state as one object, so callers reach the state through the lock
// they took. A lock that can't be had becomes STATE_UNAVAILABLE.
std::expected<LockedLan, LanError> lock_lan_broker(NativeLanBroker& broker) {
    auto guard = lock_broker(broker.lock);
    if (!guard) return std::unexpected(lan_error("STATE_UNAVAILABLE"));
    return LockedLan(std::move(*guard), broker.state);
}

namespace {

// A session's scope, when it has one, is tested in the plain or the ready form. An Android scope
// stands in for the network epoch.
std::expected<void, LanError> check_lan_session(const LanSession& session, bool ready_form) {
    // Tested first, so a cancelled session reports CANCELLED even when its network has changed
    // too.
    if (session.cancelled.load()) return std::unexpected(lan_error("CANCELLED"));
    // An expired session reads as cancelled: TIMEOUT belongs to a step deadline.
    if (session.clock->now() >= session.deadline) return std::unexpected(lan_error("CANCELLED"));
    // Returns at once, so with an Android scope neither the epoch binding nor an iOS scope is
    // looked at.
    if (session.android_scope)
        return ready_form ? check_android_scope_ready(*session.android_scope)
                          : check_android_scope_plain(*session.android_scope);
    // A session with no binding yet passes this test, which lets a new session be checked before
    // its network is bound.
    if (const EpochBinding* b = session.binding.get(); b != nullptr && !check_network_epoch(*b))
        return std::unexpected(lan_error("NETWORK_CHANGED"));
    if (session.ios_scope)
        return ready_form ? check_ios_scope_ready(*session.ios_scope)
                          : check_ios_scope_plain(*session.ios_scope);
    return {};
}

}  // namespace

std::expected<void, LanError> check_lan_operation(const LanSession& session) {
    return check_lan_session(session, false);
}

std::expected<void, LanError> check_lan_operation_ready(const LanSession& session) {
    return check_lan_session(session, true);
}

std::expected<void, LanError> check_lan_step(const LanSession& session, Instant step_deadline) {
    if (auto r = check_lan_operation_ready(session); !r) return r;
    // The deadline itself is already too late: at exactly step_deadline the answer is TIMEOUT. The
    // session is checked first, so CANCELLED wins when both apply.
    if (!(session.clock->now() < step_deadline)) return std::unexpected(lan_error("TIMEOUT"));
    return {};
}

// The returned pointer refers to the session's own binding, so the caller must keep the session
// alive while using it.
std::expected<const EpochBinding*, LanError> check_bound_session(const LanSession& session) {
    if (auto r = check_lan_operation_ready(session); !r) return std::unexpected(r.error());
    const EpochBinding* b = session.binding.get();
    if (b == nullptr) return std::unexpected(lan_error("INVALID_OPERATION"));
    return b;
}

void finish_lan_session(LanSession& session) {
    // Raised before the binding is released, so a check that starts later reports CANCELLED. In
    // the other order it could take the epoch's stop request for NETWORK_CHANGED.
    session.cancelled.store(true, std::memory_order_seq_cst);
    if (const EpochBinding* b = session.binding.get()) release_epoch_binding(*b);
    if (session.android_scope) close_android_scope(*session.android_scope);
    if (session.ios_scope) close_ios_scope(*session.ios_scope);
}

void drop_lan_session_slot(LanSessionSlot slot) {
    // The session goes with its last holder; interfaces and tickets go here.
    slot.tickets.clear();
    slot.interfaces.clear();
    slot.session.reset();
}

void expire_lan_session(LanState& state) {
    if (!state.current || !state.current->session) return;
    // Any failure of the plain check evicts the session, not just a passed deadline: a cancelled
    // session or a changed network frees the slot as well.
    if (check_lan_operation(*state.current->session)) return;
    LanSessionSlot slot = std::move(*state.current);
    state.current.reset();
    finish_lan_session(*slot.session);
    drop_lan_session_slot(std::move(slot));
}

// A malformed id, an unknown id and a stale generation all give INVALID_OPERATION, so the caller
// can't tell them apart.
std::expected<SessionRef, LanError> find_lan_session(LanState& state, std::string_view operation_id,
                                                     std::string_view generation) {
    if (!ops::is_canonical_uuid_v4(operation_id) || !ops::is_canonical_uuid_v4(generation))
        return std::unexpected(lan_error("INVALID_OPERATION"));
    expire_lan_session(state);
    if (!state.current || !state.current->session ||
        !ops::strings_equal(state.current->session->operation_id, operation_id) ||
        !ops::strings_equal(state.current->session->generation, generation))
        return std::unexpected(lan_error("INVALID_OPERATION"));
    return state.current->session;
}

// Matches by object identity, so a command still holding an old session can't reach the slot of
// its successor. The pointer leads into state.current and holds only under the lock, until the
// slot is reset.
std::expected<LanSessionSlot*, LanError> find_session_slot(LanState& state, const SessionRef& session) {
    expire_lan_session(state);
    if (!state.current || state.current->session != session)
        return std::unexpected(lan_error("INVALID_OPERATION"));
    return &*state.current;
}

std::expected<SessionRef, LanError> claim_lan_binding(LanState& state, std::string_view operation_id,
                                                      std::string_view generation) {
    auto session = find_lan_session(state, operation_id, generation);
    if (!session) return session;
    if (auto r = check_lan_operation_ready(**session); !r) return std::unexpected(r.error());
    auto slot = find_session_slot(state, *session);
    if (!slot) return std::unexpected(slot.error());
    // Nothing here sets bound back to false, so a session takes one discover or manual target in
    // its life; a second gets BUSY even after the first has finished.
    if ((*slot)->bound || (*slot)->busy) return std::unexpected(lan_error("BUSY"));
    (*slot)->busy = true;
    (*slot)->bound = true;
    return session;
}

// Takes over the release of the binding. Until the session stores it, each failure path releases
// it here so that its watcher stops; afterwards finish_lan_session does so.
std::expected<void, LanError> bind_session_network(LanState& state, const SessionRef& session,
                                                   InterfaceList interfaces, EpochBinding binding) {
    auto fail = [&](const char* code) {
        release_epoch_binding(binding);
        return std::unexpected(lan_error(code));
    };
    auto slot = find_session_slot(state, session);
    if (!slot) return fail("INVALID_OPERATION");
    // Both flags show that claim_lan_binding ran first, and the null test refuses a second
    // binding.
    if (!(*slot)->bound || !(*slot)->busy || session->binding.get() != nullptr)
        return fail("INVALID_OPERATION");
    if (interfaces.empty()) return fail("NETWORK_UNAVAILABLE");
    if (!check_network_epoch(binding)) return fail("NETWORK_CHANGED");
    if (!session->binding.set(binding)) return fail("INVALID_OPERATION");
    (*slot)->interfaces = std::move(interfaces);
    // Returns without fail because the session now holds the binding. The caller closes the
    // session on an error, and that releases it.
    return check_lan_operation(*session);
}

void close_lan_session_if_current(LanState& state, const SessionRef& session) {
    finish_lan_session(*session);
    // The session may have been cancelled and replaced while its command was running. It is
    // finished either way, but the slot is emptied only if it still holds this one.
    if (state.current && state.current->session == session) {
        LanSessionSlot slot = std::move(*state.current);
        state.current.reset();
        drop_lan_session_slot(std::move(slot));
    }
}

std::expected<Json, LanError> issue_device_tickets(LanState& state, const SessionRef& session,
                                                   const std::vector<DiscoveredDevice>& devices) {
    auto slot = find_session_slot(state, session);
    if (!slot) return std::unexpected(slot.error());
    if (auto b = check_bound_session(*session); !b) return std::unexpected(b.error());
    if (!(*slot)->bound || !(*slot)->busy) return std::unexpected(lan_error("INVALID_OPERATION"));
    if (devices.size() > kMaxDevices) return std::unexpected(lan_error("INVALID_TICKET"));
    const InterfaceList& bound = (*slot)->interfaces;
    // All devices are tested before a ticket is made, so one bad entry leaves the ticket table as
    // it was.
    for (const DiscoveredDevice& d : devices) {
        const bool on_bound = std::find(bound.begin(), bound.end(), d.interface) != bound.end();
        if (d.port == 0 || !on_bound || !in_same_subnet(d.interface.address, d.interface.netmask, d.address))
            return std::unexpected(lan_error("INVALID_ADDRESS"));
    }
    Json list = Json::array();
    for (const DiscoveredDevice& d : devices) {
        std::string ticket = ops::new_uuid_v4();
        list.push_back(write_device(ticket, d));
        // A ticket never outlives its session: a device good for 30 s in a session with 10 s left
        // gets a ticket for 10 s.
        const Instant expiry = std::min(d.expiry, session->deadline);
        (*slot)->tickets.insert_or_assign(std::move(ticket), DeviceTicket{d, expiry});
    }
    (*slot)->busy = false;
    return list;
}

}  // namespace quillora::core::lan
