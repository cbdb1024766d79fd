/*
 * Carries a print session from its wait to its end. The wait yields either a reply or a reason for
 * having none, and the settle functions turn that into the command's answer, signalling the
 * session where it is over. The broker's slot and history are shared and change only under its
 * lock, while the key's flag and signal are shared by its copies and work without it. System
 * objects sit in a separate table, which the posted clean-up job empties by id and serial.
 */
#include "core/src/native_print/print_session.h"

#include "core/src/ops/text.h"
#include "core/src/ops/uuid.h"

namespace quillora::core::print {

namespace {

shell::CommandResult fail(std::string_view text) {
    return std::unexpected(Json(std::string(text)));
}

bool still_current(const platform::Clock& clock, const PrintSession& session) {
    return !session.key.cancelled->load(std::memory_order_acquire) &&
           ops::before_deadline(clock, session.key.deadline);
}

// Ends a wait that got no usable reply: the session is signalled and leaves the slot (unless the
// lock is poisoned), and the clean-up job is posted whether or not that worked.
void end_unanswered_wait(NativePrintBroker& broker, const PrintSessionKey& key, const MainThreadPost& post) {
    // Signalling comes first and needs no lock, so other holders of the key learn of the end even
    // when the broker is poisoned.
    signal_print_session(key);
    if (auto guard = lock_broker(broker.lock)) finish_print_session_if_current(broker, key);
    (void)post([key] { print_session_worker(key); });
}

}  // namespace

void signal_print_session(const PrintSessionKey& key) {
    // The flag is set before the signal fires, so a waiter that wakes already finds it set.
    key.cancelled->store(true, std::memory_order_release);
    key.cancel_signal.signal();
}

void expire_print_session(NativePrintBroker& broker) {
    if (broker.current && !still_current(*broker.clock, *broker.current)) {
        signal_print_session(broker.current->key);
        broker.current.reset();
    }
}

void finish_print_session_if_current(NativePrintBroker& broker, const PrintSessionKey& key) {
    expire_print_session(broker);
    // The serial protects a reused id: a late finish for serial 4 leaves a session with the same
    // id and serial 5 in the slot.
    if (broker.current && ops::strings_equal(broker.current->key.operation_id, key.operation_id) &&
        broker.current->key.serial == key.serial)
        broker.current.reset();
}

PrintCancelOutcome cancel_print_session(NativePrintBroker& broker, std::string_view operation_id) {
    expire_print_session(broker);
    if (broker.current && ops::strings_equal(broker.current->key.operation_id, operation_id)) {
        // The session is moved out first because its key is still needed for signalling after the
        // slot is emptied.
        PrintSession session = std::move(*broker.current);
        broker.current.reset();
        signal_print_session(session.key);
        return session.stage == PrintStage::Submitted ? PrintCancelOutcome{"unknown", true}
                                                      : PrintCancelOutcome{"cancelled", false};
    }
    if (const auto* past = broker.history.find(operation_id)) {
        return past->may_have_submitted ? PrintCancelOutcome{"unknown", true}
                                        : PrintCancelOutcome{"not_found", false};
    }
    // Never seen here: a well-formed id may belong to a job this process can no longer account for.
    return ops::is_uuid_v4(operation_id) ? PrintCancelOutcome{"unknown", true}
                                         : PrintCancelOutcome{"not_found", false};
}

platform::Task<PrintWaitOutcome> wait_print_reply(PrintSessionKey key, PrintReplyChannel::Receiver reply,
                                                  platform::Clock& clock) {
    // Subscribing before reading the flag closes a gap: an earlier cancel shows in the flag, a
    // later one reaches the waiter.
    auto waiter = key.cancel_signal.subscribe();
    if (key.cancelled->load(std::memory_order_acquire)) co_return PrintWaitEnd::Cancelled;
    if (!ops::before_deadline(clock, key.deadline)) co_return PrintWaitEnd::TimedOut;
    auto outcome = co_await ops::wait_cancel_deadline_or(waiter, clock, key.deadline, reply.recv());
    if (const auto* end = std::get_if<ops::WaitEnd>(&outcome))
        co_return *end == ops::WaitEnd::Cancelled ? PrintWaitEnd::Cancelled : PrintWaitEnd::TimedOut;
    // The channel finished: a reply that arrives after a cancel or the deadline is discarded.
    if (key.cancelled->load(std::memory_order_acquire)) co_return PrintWaitEnd::Cancelled;
    // The checks are repeated because the reply may win the race just as the deadline passes.
    // Cancel is tested first, so it wins when both hold.
    if (!ops::before_deadline(clock, key.deadline)) co_return PrintWaitEnd::TimedOut;
    auto& answer = std::get<1>(outcome);
    // An empty answer means the channel ended without a value. An error text from the main thread
    // is still a reply and is passed on as one.
    if (!answer) co_return PrintWaitEnd::NoReply;
    co_return std::move(*answer);
}

shell::CommandResult settle_select_wait(NativePrintBroker& broker, const PrintSessionKey& key,
                                        PrintWaitOutcome outcome, const MainThreadPost& post) {
    if (const auto* end = std::get_if<PrintWaitEnd>(&outcome)) {
        end_unanswered_wait(broker, key, post);
        switch (*end) {
            case PrintWaitEnd::Cancelled:
                return fail(kSelectCancelled);
            case PrintWaitEnd::TimedOut:
                return fail(kSelectTimedOut);
            case PrintWaitEnd::NoReply:
                break;
        }
        return fail(kSelectNoReply);
    }
    auto& reply = std::get<PrintReply>(outcome);
    if (!reply) {
        // No clean-up is posted on this path. The session also stays in the slot until the next
        // expiry pass finds its flag set and drops it.
        signal_print_session(key);
        return fail(reply.error());
    }
    const auto status = reply->find("status");
    // Any status but "selected", or none, ends the session, yet the reply still goes back to the
    // caller as a success.
    if (status == reply->end() || *status != "selected") signal_print_session(key);
    return std::move(*reply);
}

shell::CommandResult settle_commit_wait(NativePrintBroker& broker, const PrintSessionKey& key,
                                        PrintWaitOutcome outcome, const MainThreadPost& post) {
    if (std::holds_alternative<PrintWaitEnd>(outcome)) {
        end_unanswered_wait(broker, key, post);
        // The lock is taken afresh because `end_unanswered_wait` has released its own. On a
        // poisoned broker nothing is remembered, but the answer stays the same.
        if (auto guard = lock_broker(broker.lock)) broker.history.remember({key.operation_id, true});
        return fail(kCommitUnsettled);
    }
    signal_print_session(key);
    auto& reply = std::get<PrintReply>(outcome);
    // Doubt counts as submitted: an error reply, or a flag that is missing or not boolean, keeps
    // true, and a later cancel can answer "unknown". An explicit false makes it "not_found".
    bool may_have_submitted = true;
    if (reply) {
        const auto flag = reply->find("mayHaveSubmitted");
        if (flag != reply->end() && flag->is_boolean()) may_have_submitted = flag->get<bool>();
    }
    if (auto guard = lock_broker(broker.lock))
        broker.history.remember({key.operation_id, may_have_submitted});
    if (!reply) return fail(reply.error());
    return std::move(*reply);
}

void PrintObjectRegistry::insert(Key key, Entry entry) {
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(std::move(key), std::move(entry));
}

bool PrintObjectRegistry::remove(const Key& key) {
    Entry gone;
    {
        std::lock_guard lock(mu_);
        const auto it = entries_.find(key);
        if (it == entries_.end()) return false;
        gone = std::move(it->second);
        entries_.erase(it);
    }
    // Released outside the table, so a release never re-enters it.
    return true;
}

bool PrintObjectRegistry::contains(const Key& key) const {
    std::lock_guard lock(mu_);
    return entries_.contains(key);
}

PrintObjectRegistry& print_object_registry() {
    // The table is allocated once and never deleted, so no destructor releases system objects
    // during process exit.
    static auto* registry = new PrintObjectRegistry;
    return *registry;
}

void print_session_worker(PrintSessionKey key) {
    // The result is ignored because a session may have no entry, and running the job twice for one
    // key is harmless.
    print_object_registry().remove({key.operation_id, key.serial});
}

}  // namespace quillora::core::print
