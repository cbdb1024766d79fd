/*
 * Answers the app's local-network commands. An async command reads its arguments, requires the
 * main window in front, and takes the broker lock for short stretches, never across a wait.
 * Discover and manual target share one path: claim the session, start a network watch, bind the
 * interfaces and issue tickets; probe then spends one of those tickets on an HTTP request.
 * Blocking work runs on a pool while the command keeps checking session, window and deadline. A
 * failure after the claim closes the session, so the app has to begin a new one.
 */
#include "core/src/native_lan/macos.h"

#include <asio/post.hpp>

#include "core/src/native_lan/completion.h"
#include "core/src/native_lan/darwin_dns.h"
#include "core/src/native_lan/darwin_http.h"
#include "core/src/ops/deadline.h"
#include "core/src/ops/text.h"
#include "core/src/ops/uuid.h"
#include "shell/app.h"
#include "shell/readers.h"

namespace quillora::core::lan {
namespace {

template <class T>
using LanResult = std::expected<T, LanError>;

std::unexpected<LanError> fail(const char* code) {
    return std::unexpected(lan_error(code));
}

std::expected<void, LanError> require_main_window_label(const shell::Window& window) {
    if (!ops::strings_equal(window.label(), "main")) return fail("FOREGROUND_REQUIRED");
    return {};
}

// Owns what a command needs across its suspensions: the shared pointers keep window and broker
// alive while the coroutine waits.
struct LanCall {
    std::shared_ptr<shell::Window> window;
    std::shared_ptr<NativeLanBroker> broker;
    std::vector<std::string> texts;
};

// Window, broker, then the texts by key; the first reader failure is the answer.
std::expected<LanCall, Json> read_lan_call(const shell::InvokeMessage& message,
                                           std::initializer_list<std::string_view> keys) {
    LanCall call;
    auto window = shell::read_window(message);
    if (!window) return std::unexpected(window.error());
    call.window = std::move(*window);
    auto broker = shell::read_state<NativeLanBroker>(message);
    if (!broker) return std::unexpected(broker.error());
    call.broker = std::move(*broker);
    // Texts are stored in key order and read back by index, so the order of keys at each call site
    // fixes what texts[0], texts[1] and texts[2] mean.
    for (std::string_view key : keys) {
        auto text = shell::read_text(message, key);
        if (!text) return std::unexpected(text.error());
        call.texts.push_back(std::move(*text));
    }
    return call;
}

void answer_lan(shell::Resolver& resolver, const LanResult<Json>& result) {
    if (result) {
        resolver.resolve(*result);
    } else {
        resolver.reject(write_lan_error(result.error()));
    }
}

Json discovery_record(const LanSession& session, Json devices, bool truncated) {
    Json out = Json::object();
    out["operationId"] = session.operation_id;
    out["generation"] = session.generation;
    out["devices"] = std::move(devices);
    out["truncated"] = truncated;
    return out;
}

// Busy means that an earlier watcher thread has not ended yet; other start failures read as an
// unavailable network.
LanError epoch_start_error(EpochStartFailure f) {
    return lan_error(f == EpochStartFailure::Busy ? "BUSY" : "NETWORK_UNAVAILABLE");
}

// Releases a network binding that was never handed to a session.
struct PendingBinding {
    // Emptied with std::exchange at the hand-over. If it stayed set, leaving the scope would stop
    // the epoch that the session had just taken.
    std::optional<EpochBinding> binding;
    ~PendingBinding() {
        if (binding) release_epoch_binding(*binding);
    }
};

// Runs `work` on the blocking pool and settles `done` with its result; a task dropped without
// running settles it empty and runs `discarded`.
template <class T, class Work, class Discarded>
void start_blocking(std::shared_ptr<Completion<T>> done, Work work, Discarded discarded) {
    // Shared by the posted handler, so its destructor runs when the last copy of the handler is
    // gone, whether or not the pool ever ran it.
    struct Ticket {
        std::shared_ptr<Completion<T>> done;
        std::optional<Discarded> discarded;
        bool ran = false;
        ~Ticket() {
            // The discard hook runs before the waiter is released, so a flag it clears is already
            // down when the command goes on.
            if (!ran && done) {
                (*discarded)();
                done->abandon();
            }
        }
    };
    auto ticket = std::make_shared<Ticket>();
    ticket->done = std::move(done);
    ticket->discarded = std::move(discarded);
    asio::post(platform::Runtime::global().blocking_executor(), [ticket, work = std::move(work)]() mutable {
        // Set before the work starts, so the destructor leaves the settling to the code below even
        // if the work throws.
        ticket->ran = true;
        std::optional<T> result;
        // An exception must not escape into the pool thread. It leaves the result empty, and the
        // waiter sees an abandoned step.
        try {
            result.emplace(work());
        } catch (...) {
        }
        if (result) {
            ticket->done->set(std::move(*result));
        } else {
            ticket->done->abandon();
        }
    });
}

// Ticks every 50 ms until the blocking step has settled `done`, checking the session, the window
// and the step deadline each round and once more when the step has its result. A failed check
// finishes the session (so the step stops at its next guard) and is the outcome; a step that
// ended without a result gives `lost_code`.
template <class T>
platform::Task<LanResult<T>> watch_step(const shell::InvokeMessage& message, LanSession& session,
                                        Completion<LanResult<T>>& done, platform::Clock& clock,
                                        Instant step_deadline, const char* lost_code) {
    for (;;) {
        auto checked = check_lan_operation(session);
        if (checked) checked = check_lan_operation_ready(session);
        if (checked) checked = co_await require_foreground_window(message);
        // Tested after the window question, which has to wait for the main thread and may itself
        // use up the remaining time.
        if (checked && !(clock.now() < step_deadline)) checked = fail("TIMEOUT");
        if (!checked) {
            finish_lan_session(session);
            co_return std::unexpected(checked.error());
        }
        // Looked at after the checks, so a result that arrives once the session is cancelled or
        // the deadline has passed is dropped in favour of the error.
        if (done.settled()) {
            auto r = done.take();
            co_return r ? std::move(*r) : LanResult<T>(fail(lost_code));
        }
        // Capped by the deadline: with 20 ms left the wait is 20 ms, not the full 50.
        co_await done.wait_until(clock, std::min(clock.now() + kWatchInterval, step_deadline));
    }
}

// The discover steps after a successful claim; every failure closes the session (by the caller).
platform::Task<LanResult<Json>> discover_claimed(const shell::InvokeMessage& message, NativeLanBroker& broker,
                                                 const SessionRef& session, Instant step_deadline) {
    const LanPlatform& P = broker.platform;
    platform::Clock& clock = *P.clock;
    // The step can't run past its session: with 8 s for the step and 3 s left in the session, it
    // gets 3 s.
    step_deadline = std::min(step_deadline, session->deadline);
    auto step = [&] { return check_lan_step(*session, step_deadline); };
    if (auto g = step(); !g) co_return std::unexpected(g.error());

    // The watch starts before the interfaces are listed, so a change during the listing makes the
    // binding stale and the check after it fails.
    auto started = co_await start_network_epoch(P);
    if (!started) co_return std::unexpected(epoch_start_error(started.error()));
    // Each early return up to the hand-over releases the binding through this holder, which stops
    // the watcher.
    PendingBinding pending{*started};
    if (auto g = step(); !g) co_return std::unexpected(g.error());
    // The step check goes along as a guard, tying the listing to the same session and deadline.
    auto list = list_lan_interfaces(*P.interfaces, step);
    if (!list) co_return std::unexpected(list.error());
    if (!check_network_epoch(*pending.binding)) co_return fail("NETWORK_CHANGED");
    if (auto g = step(); !g) co_return std::unexpected(g.error());
    {
        auto locked = lock_lan_broker(broker);
        if (!locked) co_return std::unexpected(locked.error());
        // The exchange empties the holder as the argument is built. From then on
        // bind_session_network answers for the binding, on failure too.
        auto bound =
            bind_session_network(**locked, session, *list, *std::exchange(pending.binding, std::nullopt));
        if (!bound) co_return std::unexpected(bound.error());
    }

    bool idle = false;
    // One discovery at a time for the whole process, whatever the session. Until the task is
    // posted, each early return below has to clear the flag by hand, or later discoveries and
    // begins would stay BUSY.
    if (!discovery_running().compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        co_return fail("BUSY");
    auto clear_running = [] { discovery_running().store(false, std::memory_order_release); };
    if (auto g = check_lan_operation_ready(*session); !g) {
        clear_running();
        co_return std::unexpected(g.error());
    }
    if (auto f = co_await require_foreground_window(message); !f) {
        clear_running();
        co_return std::unexpected(f.error());
    }
    // Asking for the window suspends this coroutine, so the deadline is tested again before pool
    // time is spent.
    if (!(clock.now() < step_deadline)) {
        clear_running();
        co_return fail("TIMEOUT");
    }

    using Outcome = LanResult<DiscoveryResult>;
    // Shared, because the pool task and this coroutine both use it and either may let go first.
    auto done = std::make_shared<Completion<Outcome>>();
    start_blocking<Outcome>(
        done,
        [dns = P.dns_sd, bound = *list, step_deadline, task_session = session]() mutable -> Outcome {
            Outcome r = run_dns_sd_discovery(*dns, bound, step_deadline, task_session);
            // Settled: the next discovery may start; the task lets go of what it holds first.
            discovery_running().store(false, std::memory_order_release);
            task_session.reset();
            bound.clear();
            return r;
        },
        clear_running);

    std::optional<Outcome> outcome =
        co_await watch_step(message, *session, *done, clock, step_deadline, "DISCOVERY_FAILED");
    // The task stops at its next guard once the session is finished; nothing outlives the command.
    while (!done->settled()) co_await done->wait_until(clock, clock.now() + kWatchInterval);
    if (!*outcome) co_return std::unexpected(outcome->error());

    // Listed again because addresses may have moved during the browse. Devices found on the old
    // interfaces are discarded if the two lists differ.
    auto fresh = list_lan_interfaces(*P.interfaces, step);
    if (!fresh) co_return std::unexpected(fresh.error());
    if (interface_lists_differ(*fresh, *list)) co_return fail("NETWORK_CHANGED");
    if (auto f = co_await require_foreground_window(message); !f) co_return std::unexpected(f.error());

    auto locked = lock_lan_broker(broker);
    if (!locked) co_return std::unexpected(locked.error());
    // Repeated under the lock, since the window question and the wait for the lock both took time.
    if (auto g = check_lan_step(*session, std::min(step_deadline, session->deadline)); !g)
        co_return std::unexpected(g.error());
    auto devices = issue_device_tickets(**locked, session, (*outcome)->devices);
    if (!devices) co_return std::unexpected(devices.error());
    co_return discovery_record(*session, std::move(*devices), (*outcome)->truncated);
}

// Follows the discover path without the browse: the typed address becomes the single device. It
// has no step deadline of its own and is limited by the session's.
platform::Task<LanResult<Json>> manual_target_claimed(const shell::InvokeMessage& message,
                                                      NativeLanBroker& broker, const SessionRef& session,
                                                      std::uint32_t address, std::uint16_t port) {
    const LanPlatform& P = broker.platform;
    auto started = co_await start_network_epoch(P);
    if (!started) co_return std::unexpected(epoch_start_error(started.error()));
    PendingBinding pending{*started};
    auto list = list_lan_interfaces(*P.interfaces);
    if (!list) co_return std::unexpected(list.error());
    if (!check_network_epoch(*pending.binding)) co_return fail("NETWORK_CHANGED");
    // Resolved before the hand-over, so an address without a matching interface returns while the
    // holder still owns the binding and releases it.
    auto iface = interface_for_address(*list, address, false, 0);
    if (!iface) co_return std::unexpected(iface.error());
    {
        auto locked = lock_lan_broker(broker);
        if (!locked) co_return std::unexpected(locked.error());
        auto bound =
            bind_session_network(**locked, session, *list, *std::exchange(pending.binding, std::nullopt));
        if (!bound) co_return std::unexpected(bound.error());
    }
    // Asked again because starting the watch and listing the interfaces took time, in which the
    // user may have left the window.
    if (auto f = co_await require_foreground_window(message); !f) co_return std::unexpected(f.error());
    auto locked = lock_lan_broker(broker);
    if (!locked) co_return std::unexpected(locked.error());
    // Shaped like a discovered device, so issue_device_tickets applies the same port, interface
    // and subnet tests to it and cuts its lifetime to the session's.
    DiscoveredDevice device{
        std::string(kManualDeviceName), *iface, P.clock->now() + kCandidateLifetime, "manual", address, port};
    auto devices = issue_device_tickets(**locked, session, {device});
    if (!devices) co_return std::unexpected(devices.error());
    co_return discovery_record(*session, std::move(*devices), false);
}

// Claims the session, runs the steps after the claim and closes the session on their failure.
template <class Steps>
platform::Task<void> run_binding_command(shell::Invoke& call, LanCall& args, Steps steps) {
    auto& broker = *args.broker;
    SessionRef session;
    {
        // The block ends the lock before the steps run, because they take the same lock
        // themselves.
        auto locked = lock_lan_broker(broker);
        if (!locked) co_return answer_lan(call.resolver, std::unexpected(locked.error()));
        auto claimed = claim_lan_binding(**locked, args.texts[0], args.texts[1]);
        // A failed claim leaves the session alone. A second discover sent while the first is
        // running gets BUSY and does not disturb it.
        if (!claimed) co_return answer_lan(call.resolver, std::unexpected(claimed.error()));
        session = std::move(*claimed);
    }
    LanResult<Json> result = co_await steps(session);
    if (!result) {
        auto locked = lock_lan_broker(broker);
        if (!locked) co_return answer_lan(call.resolver, std::unexpected(locked.error()));
        // After a failure the session is still marked bound and busy, so no later command could
        // use it. Closing it frees the slot for a new begin.
        close_lan_session_if_current(**locked, session);
    }
    answer_lan(call.resolver, result);
}

Json probe_record(const std::string& operation_id, const std::string& generation, const std::string& ticket,
                  ProbeDocument doc) {
    Json out = Json::object();
    out["operationId"] = operation_id;
    out["generation"] = generation;
    out["ticket"] = ticket;
    out["xml"] = std::move(doc.xml);
    out["sha256"] = std::move(doc.sha256);
    out["byteLength"] = doc.byte_length;
    return out;
}

}  // namespace

platform::Task<std::expected<void, LanError>> require_foreground_window(const shell::InvokeMessage& message) {
    // A message without a window or an app can't be asked about, so it is refused like a window in
    // the background.
    if (!message.window || !require_main_window_label(*message.window) || !message.app)
        co_return fail("FOREGROUND_REQUIRED");
    auto [tx, rx] = platform::OneShot<bool>::make(co_await asio::this_coro::executor);
    auto sender = std::make_shared<platform::OneShot<bool>::Sender>(std::move(tx));
    message.app->run_on_main([window = message.window, sender] {
        // Each question depends on the one before: a hidden window is not asked about focus, and
        // an unfocused one counts as minimised without being asked.
        const bool visible = window->is_visible();
        const bool focused = visible && window->is_focused();
        const bool minimized = !focused || window->is_minimized();
        sender->send(visible && focused && !minimized);
    });
    const auto in_front = co_await rx.recv();
    // An empty answer is read as false, so a lost reply refuses the command.
    if (!in_front.value_or(false)) co_return fail("FOREGROUND_REQUIRED");
    co_return std::expected<void, LanError>{};
}

// A fixed record: nothing is measured, so a true value tells that the command exists, not that the
// network or a permission is available.
Json lan_capabilities() {
    Json out = Json::object();
    out["version"] = 2;
    out["platform"] = "macos";
    out["beginImplemented"] = true;
    out["discoveryImplemented"] = true;
    out["manualTargetImplemented"] = true;
    out["capabilityProbeImplemented"] = true;
    out["hardwareValidated"] = false;
    out["scanSupported"] = false;
    out["protocols"] = Json::array({"_uscan._tcp / HTTP IPv4"});
    out["limitations"] = Json::array({
        "代码实现不代表权限或设备可用；iOS 候选仍未启用",
        "真实设备与系统权限尚未验收",
        "仅当前直连 RFC1918 IPv4 子网；不支持 IPv6、跨网段或 VPN",
        "不支持 _uscans/TLS；不会降级",
        "只读能力候选，不提交扫描作业",
    });
    return out;
}

shell::CommandResult native_lan_capabilities(const shell::Window& window) {
    if (auto r = require_main_window_label(window); !r) return std::unexpected(write_lan_error(r.error()));
    return lan_capabilities();
}

// Answers true when it ended the matching session and false when there was none, so a repeated
// cancel is no error. A command at work on that session meets CANCELLED at its next check.
shell::CommandResult native_lan_cancel(const shell::Window& window, NativeLanBroker& broker,
                                       const std::string& operation_id, const std::string& generation) {
    if (auto r = require_main_window_label(window); !r) return std::unexpected(write_lan_error(r.error()));
    if (!ops::is_canonical_uuid_v4(operation_id) || !ops::is_canonical_uuid_v4(generation))
        return std::unexpected(write_lan_error(lan_error("INVALID_OPERATION")));
    auto locked = lock_lan_broker(broker);
    if (!locked) return std::unexpected(write_lan_error(locked.error()));
    auto& state = **locked;
    // No expiry step: a matching session past its deadline is still ended here.
    if (state.current && state.current->session &&
        ops::strings_equal(state.current->session->operation_id, operation_id) &&
        ops::strings_equal(state.current->session->generation, generation)) {
        // Moved out and the slot reset first, so the state no longer names the session while it is
        // being torn down.
        LanSessionSlot slot = std::move(*state.current);
        state.current.reset();
        finish_lan_session(*slot.session);
        drop_lan_session_slot(std::move(slot));
        return Json(true);
    }
    return Json(false);
}

platform::Task<void> native_lan_begin(shell::Invoke call) {
    auto args = read_lan_call(call.message, {"operationId"});
    if (!args) co_return call.resolver.reject(args.error());
    if (auto f = co_await require_foreground_window(call.message); !f)
        co_return answer_lan(call.resolver, std::unexpected(f.error()));
    NativeLanBroker& broker = *args->broker;
    const std::string& operation_id = args->texts[0];
    SessionRef session;
    {
        auto locked = lock_lan_broker(broker);
        if (!locked) co_return answer_lan(call.resolver, std::unexpected(locked.error()));
        auto& state = **locked;
        const Instant begin = broker.platform.clock->now();
        // Clears out a dead session first; otherwise it would hold the slot and make this begin
        // BUSY.
        expire_lan_session(state);
        // Each operation id works once. An id already used is refused even if its session ended
        // long ago.
        if (!ops::is_canonical_uuid_v4(operation_id) || state.used_ids.contains(operation_id))
            co_return answer_lan(call.resolver, fail("INVALID_OPERATION"));
        // The flag counts as well as the slot: after a cancel, the old discovery may still be on
        // the pool with no current session.
        if (state.current || discovery_running().load(std::memory_order_acquire))
            co_return answer_lan(call.resolver, fail("BUSY"));
        // The fresh generation goes back to the app, and later commands must send it together with
        // the id. The lifetime runs from the time read under the lock.
        session = std::make_shared<LanSession>(operation_id, ops::new_uuid_v4(), begin + kSessionLifetime,
                                               broker.platform.clock);
        // Remembered only after the refusals above, so an id turned away as BUSY can be sent
        // again.
        state.used_ids.remember(operation_id);
        state.current.emplace();
        state.current->session = session;
    }
    // Checked once more outside the lock, since a cancel may have come in as soon as the slot was
    // published.
    if (auto g = check_lan_operation(*session); !g)
        co_return answer_lan(call.resolver, std::unexpected(g.error()));
    Json receipt = Json::object();
    receipt["operationId"] = session->operation_id;
    receipt["generation"] = session->generation;
    // Sent as time left rather than as a clock reading, so the app needs no knowledge of this
    // clock.
    receipt["remainingMs"] = ops::remaining_ms(*broker.platform.clock, session->deadline);
    call.resolver.resolve(receipt);
}

platform::Task<void> native_lan_discover(shell::Invoke call) {
    auto args = read_lan_call(call.message, {"operationId", "generation"});
    if (!args) co_return call.resolver.reject(args.error());
    // Taken before the window question, so time spent waiting for the main thread counts against
    // the step.
    const Instant step_deadline = args->broker->platform.clock->now() + kDiscoveryStep;
    if (auto f = co_await require_foreground_window(call.message); !f)
        co_return answer_lan(call.resolver, std::unexpected(f.error()));
    // The lambda captures by reference; that holds because this frame stays suspended until the
    // command has finished.
    co_await run_binding_command(call, *args, [&](const SessionRef& session) {
        return discover_claimed(call.message, *args->broker, session, step_deadline);
    });
}

platform::Task<void> native_lan_manual_target(shell::Invoke call) {
    auto args = read_lan_call(call.message, {"operationId", "generation", "address"});
    if (!args) co_return call.resolver.reject(args.error());
    if (auto f = co_await require_foreground_window(call.message); !f)
        co_return answer_lan(call.resolver, std::unexpected(f.error()));
    // Parsed before the claim, so a mistyped address does not use up the session's one binding.
    auto target = parse_manual_address(args->texts[2]);
    if (!target) co_return answer_lan(call.resolver, std::unexpected(target.error()));
    co_await run_binding_command(call, *args, [&](const SessionRef& session) {
        return manual_target_claimed(call.message, *args->broker, session, target->first, target->second);
    });
}

platform::Task<void> native_lan_probe(shell::Invoke call) {
    auto args = read_lan_call(call.message, {"operationId", "generation", "ticket"});
    if (!args) co_return call.resolver.reject(args.error());
    if (auto f = co_await require_foreground_window(call.message); !f)
        co_return answer_lan(call.resolver, std::unexpected(f.error()));
    NativeLanBroker& broker = *args->broker;
    const std::string& operation_id = args->texts[0];
    const std::string& generation = args->texts[1];
    const std::string& ticket_text = args->texts[2];
    const LanPlatform& P = broker.platform;
    platform::Clock& clock = *P.clock;

    ProbeStep step;
    {
        auto locked = lock_lan_broker(broker);
        if (!locked) co_return answer_lan(call.resolver, std::unexpected(locked.error()));
        auto& state = **locked;
        auto session = find_lan_session(state, operation_id, generation);
        if (!session) co_return answer_lan(call.resolver, std::unexpected(session.error()));
        // Discover or manual target must have bound the network already; without a binding the
        // probe is an INVALID_OPERATION.
        auto binding = check_bound_session(**session);
        if (!binding) co_return answer_lan(call.resolver, std::unexpected(binding.error()));
        auto slot = find_session_slot(state, *session);
        if (!slot) co_return answer_lan(call.resolver, std::unexpected(slot.error()));
        // Refuses a probe while another probe or a binding command is at work on this session.
        if ((*slot)->busy) co_return answer_lan(call.resolver, fail("BUSY"));
        // Taking the ticket out makes it single use. It is removed before its expiry is tested, so
        // a late ticket is gone as well.
        auto node = (*slot)->tickets.extract(ticket_text);
        if (node.empty() || !(clock.now() < node.mapped().expiry))
            co_return answer_lan(call.resolver, fail("INVALID_TICKET"));
        (*slot)->busy = true;
        // Carries the device, interfaces, session and binding along, so the request runs without
        // the lock or the slot.
        step = ProbeStep{std::move(node.mapped()), (*slot)->interfaces, *session, **binding};
    }
    const SessionRef session = step.session;
    // Starts after the ticket has been taken, unlike discover, whose time begins with the command.
    const Instant step_deadline = clock.now() + kProbeStep;

    using Outcome = LanResult<ProbeDocument>;
    auto done = std::make_shared<Completion<Outcome>>();
    // Shared with the task because this command, unlike discover, does not wait for the task to
    // settle: the flag must outlive the coroutine.
    auto abort = std::make_shared<std::atomic<bool>>(false);
    // The discard hook is empty, since a probe sets no process-wide flag that would need clearing.
    start_blocking<Outcome>(
        done, [platform = P, step, abort]() { return send_lan_http_request(platform, step, abort); }, [] {});

    Outcome outcome =
        co_await watch_step(call.message, *session, *done, clock, step_deadline, "TRANSPORT_FAILED");
    // Leaving early drops the exchange: the HTTP step ends within one of its polls.
    abort->store(true, std::memory_order_release);

    auto locked = lock_lan_broker(broker);
    if (!locked) co_return answer_lan(call.resolver, std::unexpected(locked.error()));
    if (!outcome) {
        // A failed probe ends the whole session, and its remaining tickets go with it.
        close_lan_session_if_current(**locked, session);
        co_return answer_lan(call.resolver, std::unexpected(outcome.error()));
    }
    // Looked up again because a cancel may have emptied the slot after the last check. The
    // document is then dropped and the answer is an error. Otherwise busy is cleared, and another
    // ticket of the session can be probed.
    auto slot = find_session_slot(**locked, session);
    if (!slot) co_return answer_lan(call.resolver, std::unexpected(slot.error()));
    (*slot)->busy = false;
    answer_lan(call.resolver, probe_record(operation_id, generation, ticket_text, std::move(*outcome)));
}

}  // namespace quillora::core::lan
