#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/src/native_lan/device_tickets.h"
#include "core/src/native_lan/lan_error.h"
#include "core/src/native_lan/lan_interfaces.h"
#include "core/src/native_lan/lan_platform.h"
#include "core/src/native_lan/network_epoch.h"
#include "core/src/native_lan/scope_records.h"
#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/used_ids.h"

namespace quillora::core {
namespace lan {

struct AndroidLanScope;
struct IosLanScope;

inline constexpr std::chrono::seconds kSessionLifetime{180};

// One discovery session, shared by the broker, the running command and the discovery task.
struct LanSession {
    LanSession(std::string op, std::string gen, Instant dl, std::shared_ptr<platform::Clock> c)
        : operation_id(std::move(op)), generation(std::move(gen)), deadline(dl), clock(std::move(c)) {}
    LanSession(const LanSession&) = delete;
    LanSession& operator=(const LanSession&) = delete;
    ~LanSession();

    const std::string operation_id;
    const std::string generation;
    const Instant deadline;
    const std::shared_ptr<platform::Clock> clock;
    SetOnce<EpochBinding> binding;
    std::atomic<bool> cancelled{false};
    // The mobile platforms' scopes; the desktop build's begin leaves both empty.
    std::shared_ptr<AndroidLanScope> android_scope;
    std::shared_ptr<IosLanScope> ios_scope;
};

using SessionRef = std::shared_ptr<LanSession>;

struct LanSessionSlot {
    InterfaceList interfaces;
    SessionRef session;
    TicketTable tickets = new_ticket_table();
    bool busy = false;
    bool bound = false;
};

struct LanState {
    ops::UsedOperationIds used_ids;
    std::optional<LanSessionSlot> current;
};

}  // namespace lan

// The local-network commands' shared state behind one mutex.
struct NativeLanBroker {
    BrokerMutex lock;
    std::shared_ptr<lan::IosScopeRecord> ios_scope;
    std::shared_ptr<lan::AndroidScopeRecord> android_scope;
    lan::LanState state;
    // The services the commands use; tests put fakes here before the first command.
    lan::LanPlatform platform = lan::system_lan_platform();
};

namespace lan {

// The broker's state while its lock is held.
class LockedLan {
  public:
    LockedLan(BrokerGuard guard, LanState& state) : guard_(std::move(guard)), state_(&state) {}
    LanState& operator*() const { return *state_; }
    LanState* operator->() const { return state_; }

  private:
    BrokerGuard guard_;
    LanState* state_;
};

std::expected<LockedLan, LanError> lock_lan_broker(NativeLanBroker& broker);

// Guards. Without mobile scopes (always so here) the plain and the ready guard are the same.
std::expected<void, LanError> check_lan_operation(const LanSession& session);
std::expected<void, LanError> check_lan_operation_ready(const LanSession& session);
std::expected<void, LanError> check_lan_step(const LanSession& session, Instant step_deadline);
std::expected<const EpochBinding*, LanError> check_bound_session(const LanSession& session);

void expire_lan_session(LanState& state);
std::expected<SessionRef, LanError> find_lan_session(LanState& state, std::string_view operation_id,
                                                     std::string_view generation);
std::expected<LanSessionSlot*, LanError> find_session_slot(LanState& state, const SessionRef& session);
std::expected<SessionRef, LanError> claim_lan_binding(LanState& state, std::string_view operation_id,
                                                      std::string_view generation);
std::expected<void, LanError> bind_session_network(LanState& state, const SessionRef& session,
                                                   InterfaceList interfaces, EpochBinding binding);
void finish_lan_session(LanSession& session);
void close_lan_session_if_current(LanState& state, const SessionRef& session);
void drop_lan_session_slot(LanSessionSlot slot);

// Files one ticket per device (all devices are checked first); clears the slot's busy mark.
std::expected<Json, LanError> issue_device_tickets(LanState& state, const SessionRef& session,
                                                   const std::vector<DiscoveredDevice>& devices);

}  // namespace lan
}  // namespace quillora::core
