/*
 * Keeps at most one current file operation in the broker and decides when it begins, claims its
 * window and ends. Callers lock the broker first, then name the operation by id and generation;
 * expired operations are retired on the way. An operation ends through close_file_operation,
 * whether by a cancel, by its deadline or by an armed claim being dropped. Handles given out share
 * the flag and signal with the broker's record, so their holders learn of the end even after the
 * record is gone.
 */
#include "core/src/native_files/file_broker.h"

#include <limits>

#include "core/src/native_files/file_messages.h"
#include "core/src/ops/generation.h"
#include "core/src/ops/text.h"
#include "core/src/ops/uuid.h"

namespace quillora::core {

NativeFileBroker::~NativeFileBroker() {
    if (current) {
        // The flag is set before the signal so that a woken waiter already finds it true. Both are
        // shared with the handles given out, which may outlive the broker.
        current->handle.cancelled->store(true);
        current->handle.cancel_signal.signal();
    }
}

namespace files {

std::expected<void, Failure> require_main_window_for_files(std::string_view label) {
    if (!ops::strings_equal(label, "main")) return std::unexpected(msg::kNotMainWindow);
    return {};
}

std::expected<BrokerGuard, Failure> lock_file_broker(NativeFileBroker& broker) {
    auto guard = lock_broker(broker.lock);
    if (!guard) return std::unexpected(msg::kStateUnavailable);
    // The guard moves to the caller, and the lock is held for as long as the caller keeps it.
    return std::move(*guard);
}

// Looks only at the handle's own flag and deadline, so it needs no broker lock; it does not tell
// whether the broker still holds this operation.
bool file_operation_still_current(const platform::Clock& clock, const FileOperationHandle& op) {
    return !op.cancelled->load() && ops::before_deadline(clock, op.deadline);
}

bool is_same_file_operation(const FileOperationHandle& a, const FileOperationHandle& b) {
    return ops::strings_equal(a.operation_id, b.operation_id) && a.generation == b.generation;
}

void retire_expired_file_operation(NativeFileBroker& broker) {
    if (broker.current && !file_operation_still_current(*broker.clock, broker.current->handle))
        close_file_operation(broker);
}

bool is_current_file_operation(NativeFileBroker& broker, const FileOperationHandle& op) {
    retire_expired_file_operation(broker);
    return broker.current && is_same_file_operation(broker.current->handle, op);
}

std::expected<FileOperationHandle, Failure> check_file_operation(NativeFileBroker& broker,
                                                                 std::string_view operation_id,
                                                                 std::string_view generation) {
    // A malformed generation is refused before anything is retired, so such a call leaves the
    // broker as it was.
    const auto parsed = ops::parse_generation(generation);
    if (!parsed) return std::unexpected(msg::kInvalidGeneration);
    retire_expired_file_operation(broker);
    if (!broker.current || !ops::strings_equal(broker.current->handle.operation_id, operation_id) ||
        broker.current->handle.generation != *parsed)
        return std::unexpected(msg::kNotCurrent);
    // A copy of the handle, still tied to the record through the shared flag and signal.
    return broker.current->handle;
}

bool window_still_closing(const NativeFileBroker& broker) {
    return broker.window_marker && !broker.window_marker->expired();
}

std::expected<std::pair<FileOperationHandle, std::shared_ptr<WindowClaimToken>>, Failure> claim_file_window(
    NativeFileBroker& broker, std::string_view operation_id, std::string_view generation) {
    // Comes before the operation check, so while an earlier window is still up, even a stale id is
    // answered with kWindowStillClosing.
    if (window_still_closing(broker)) return std::unexpected(msg::kWindowStillClosing);
    auto op = check_file_operation(broker, operation_id, generation);
    if (!op) return std::unexpected(op.error());
    // The stage leaves Begun at the first claim and nothing here sets it back, so one operation
    // gets one window; another window needs a new operation.
    if (broker.current->stage != FileOperationStage::Begun) return std::unexpected(msg::kAlreadyClaimed);
    broker.current->stage = FileOperationStage::WindowClaimed;
    auto token = std::make_shared<WindowClaimToken>();
    // Only a weak reference stays here. The returned token holds the window open for
    // window_still_closing, which turns false once its last owner lets go.
    broker.window_marker = token;
    return std::pair{std::move(*op), std::move(token)};
}

void close_file_operation(NativeFileBroker& broker) {
    if (!broker.current) return;
    broker.current->handle.cancelled->store(true);
    broker.current->handle.cancel_signal.signal();
    // Must come last, since the flag and the signal are reached through this record.
    broker.current.reset();
}

bool cancel_file_operation_if_current(NativeFileBroker& broker, const FileOperationHandle& op) {
    // An operation already past its deadline is ended by this step, and the answer is then false:
    // true means that the call itself did the cancelling.
    retire_expired_file_operation(broker);
    if (!broker.current || !is_same_file_operation(broker.current->handle, op)) return false;
    close_file_operation(broker);
    return true;
}

std::expected<FileOperationHandle, Failure> begin_file_operation(NativeFileBroker& broker,
                                                                 std::string_view operation_id) {
    retire_expired_file_operation(broker);
    if (!ops::is_uuid_v4(operation_id)) return std::unexpected(msg::kInvalidOperationId);
    if (window_still_closing(broker)) return std::unexpected(msg::kWindowStillClosing);
    if (broker.current) return std::unexpected(msg::kOperationBusy);
    if (broker.used_ids.contains(operation_id)) return std::unexpected(msg::kOperationIdUsed);
    // Refused at the maximum, since one more step would wrap to 0 and generations would start to
    // repeat.
    if (broker.generation_counter == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(msg::kGenerationsExhausted);

    // Nothing is written until every check has passed, so a refused begin uses up neither the id
    // nor a generation. The first operation gets generation 1.
    broker.generation_counter += 1;
    auto [owner, first_waiter] = ops::new_cancel_signal();
    FileOperationHandle handle{
        .operation_id = std::string(operation_id),
        .deadline = ops::operation_deadline(*broker.clock),
        .cancelled = std::make_shared<std::atomic<bool>>(false),
        .cancel_signal = std::move(owner),
        .generation = broker.generation_counter,
    };
    broker.used_ids.remember(operation_id);
    broker.current.emplace(FileOperation{.handle = handle});
    return handle;
}

void spawn_file_operation_watchdog(const std::shared_ptr<NativeFileBroker>& broker, FileOperationHandle op) {
    // The waiter and the deadline are taken from op before it is moved into shared_op below.
    auto waiter = op.cancel_signal.subscribe();
    const auto deadline = op.deadline;
    auto clock = broker->clock;
    // Held weakly so that a waiting watchdog does not keep the broker alive; both callbacks do
    // nothing more once it is gone.
    std::weak_ptr<NativeFileBroker> weak = broker;
    auto shared_op = std::make_shared<FileOperationHandle>(std::move(op));
    ops::spawn_deadline_watchdog(
        platform::Runtime::global(), std::move(clock), std::move(waiter), deadline,
        [weak, shared_op] {
            auto b = weak.lock();
            return b && file_operation_still_current(*b->clock, *shared_op);
        },
        [weak, shared_op]() mutable {
            auto b = weak.lock();
            if (!b) return;
            auto guard = lock_broker(b->lock);
            if (!guard) return;  // a failed holder: give up silently
            // By now a newer operation may be current. The comparison by id and generation keeps
            // this watchdog from ending that one.
            cancel_file_operation_if_current(*b, *shared_op);
            // The lock is released first, so that letting go of the handle happens outside it.
            guard.reset();
            shared_op.reset();
        });
}

std::expected<ClaimedWindow, Failure> claim_window_for_command(
    const std::shared_ptr<NativeFileBroker>& broker, std::string_view operation_id,
    std::string_view generation) {
    auto guard = lock_file_broker(*broker);
    if (!guard) return std::unexpected(guard.error());
    auto claimed = claim_file_window(*broker, operation_id, generation);
    // No claim object exists yet on this path. A second command refused with kAlreadyClaimed
    // therefore does not end the operation that the first one is working on.
    if (!claimed) return std::unexpected(claimed.error());
    // Made under the lock but dropped, if ever, only after it: the claim's release takes the lock.
    return ClaimedWindow{std::make_unique<FileOperationClaim>(broker, std::move(claimed->first)),
                         std::move(claimed->second)};
}

FileOperationClaim::~FileOperationClaim() {
    if (!armed_ || !broker_) return;
    // Goes on even when a former holder failed: the operation must not outlive its command.
    auto guard = lock_broker_ignoring_poison(broker_->lock);
    // Does nothing if the operation has ended meanwhile or a newer one has taken its place.
    cancel_file_operation_if_current(*broker_, op_);
}

}  // namespace files
}  // namespace quillora::core
