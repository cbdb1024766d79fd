/*
 * Lets owner and waiter handles share one reference-counted CancelBlock and turns changes in it
 * into wake-ups. A set raises the version before it empties the waiter list, while a wait compares
 * versions and registers under wake_mu, so a set is either seen by that look or finds the wait in
 * the list. Each pending wait sleeps on its own one-shot channel. When the last owner goes the
 * waiters are woken, and when the last waiter goes the owners are.
 */
#include "core/src/ops/cancel_signal.h"

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace quillora::core::ops {

namespace {
// Bit 0 of the version marks a closed signal and each set adds 2, so neither disturbs the other:
// two sets give 4, and closing then gives 5.
constexpr std::uint64_t kClosedMark = 1;
constexpr std::uint64_t kStep = 2;
using Wake = platform::OneShot<bool>;
}  // namespace

struct CancelBlock {
    mutable std::shared_mutex value_mu;
    bool value = false;
    std::atomic<std::uint64_t> version{0};
    std::atomic<std::size_t> owners{0};
    std::atomic<std::size_t> waiters{0};

    // Guards next_wake and both lists. It is never held together with value_mu.
    std::mutex wake_mu;
    std::uint64_t next_wake = 0;
    std::map<std::uint64_t, Wake::Sender> waiter_wakes;
    std::map<std::uint64_t, Wake::Sender> owner_wakes;

    bool read_value() const {
        std::shared_lock lock(value_mu);
        return value;
    }

    // Takes the whole list under the lock but sends after releasing it, because a wait that ends
    // locks the same mutex to unregister.
    static void wake_all(std::map<std::uint64_t, Wake::Sender>& list, std::mutex& mu) {
        std::map<std::uint64_t, Wake::Sender> due;
        {
            std::lock_guard lock(mu);
            due.swap(list);
        }
        for (auto& [id, tx] : due) tx.send(true);
    }
    void wake_waiters() { wake_all(waiter_wakes, wake_mu); }
    void wake_owners() { wake_all(owner_wakes, wake_mu); }
};

namespace {

// A pending wait's place in a wake list; leaving it (finished or dropped) takes the place away.
class WakeRegistration {
  public:
    WakeRegistration(CancelBlock& block, std::map<std::uint64_t, Wake::Sender>& list, std::uint64_t id)
        : block_(block), list_(list), id_(id) {}
    WakeRegistration(const WakeRegistration&) = delete;
    WakeRegistration& operator=(const WakeRegistration&) = delete;
    // Erasing does nothing when wake_all has already taken the entry; ids come from one counter
    // and are not reused, so no other wait's entry is hit.
    ~WakeRegistration() {
        std::lock_guard lock(block_.wake_mu);
        list_.erase(id_);
    }

  private:
    // A plain reference that keeps no share of the block, so the handle being waited on must
    // outlive the wait.
    CancelBlock& block_;
    std::map<std::uint64_t, Wake::Sender>& list_;
    std::uint64_t id_;
};

}  // namespace

std::pair<CancelSignal, CancelWaiter> new_cancel_signal() {
    auto block = std::make_shared<CancelBlock>();
    block->owners = 1;
    block->waiters = 1;
    // The private constructors do not count, hence the two counts set by hand above; seen 0
    // matches the initial version.
    return {CancelSignal(block), CancelWaiter(block, 0)};
}

CancelSignal::CancelSignal(const CancelSignal& other) : block_(other.block_) {
    if (block_) block_->owners.fetch_add(1);
}

CancelSignal& CancelSignal::operator=(const CancelSignal& other) {
    if (this != &other) {
        // The copy is counted before the old block is released, so assigning between handles of
        // one block cannot close it on the way: 2 owners become 3, then 2 again.
        CancelSignal copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CancelSignal& CancelSignal::operator=(CancelSignal&& other) noexcept {
    if (this != &other) {
        release();
        block_ = std::move(other.block_);
    }
    return *this;
}

CancelSignal::~CancelSignal() {
    release();
}

void CancelSignal::release() {
    // Emptying the handle first makes a second release, or one on a moved-from handle, do nothing.
    auto block = std::exchange(block_, nullptr);
    if (!block) return;
    if (block->owners.fetch_sub(1) == 1) {
        block->version.fetch_or(kClosedMark);
        block->wake_waiters();
    }
}

void CancelSignal::signal() const {
    {
        std::unique_lock lock(block_->value_mu);
        block_->value = true;
        // Raised while value_mu is held, so whoever sees the new version and then reads the value
        // waits for this lock and gets true.
        block_->version.fetch_add(kStep);
    }
    block_->wake_waiters();
}

bool CancelSignal::is_set() const {
    return block_->read_value();
}

CancelWaiter CancelSignal::subscribe() const {
    block_->waiters.fetch_add(1);
    return CancelWaiter(block_, block_->version.load() & ~kClosedMark);
}

platform::Task<void> CancelSignal::wait_until_unwatched() const {
    auto executor = co_await asio::this_coro::executor;
    std::optional<Wake::Receiver> rx;
    // Declared outside the locked block: its destructor locks wake_mu, which must be free by then.
    std::optional<WakeRegistration> registration;
    {
        std::lock_guard lock(block_->wake_mu);
        if (block_->waiters.load() == 0) co_return;
        auto [tx, r] = Wake::make(executor);
        const auto id = block_->next_wake++;
        block_->owner_wakes.emplace(id, std::move(tx));
        rx.emplace(std::move(r));
        registration.emplace(*block_, block_->owner_wakes, id);
    }
    co_await rx->recv();
}

// The copy inherits the seen version, so a set that the original would report is reported by the
// copy too.
CancelWaiter::CancelWaiter(const CancelWaiter& other) : block_(other.block_), seen_(other.seen_) {
    if (block_) block_->waiters.fetch_add(1);
}

CancelWaiter::~CancelWaiter() {
    if (!block_) return;
    // Wake the owners under the wake lock's ordering, so a wait_until_unwatched that has just looked
    // at the count cannot miss this release.
    std::size_t left;
    {
        std::lock_guard lock(block_->wake_mu);
        left = block_->waiters.fetch_sub(1) - 1;
    }
    if (left == 0) block_->wake_owners();
}

bool CancelWaiter::is_set() const {
    return block_->read_value();
}

bool CancelWaiter::changed() const {
    const auto v = block_->version.load();
    // seen_ is not updated after construction, so a handle that has changed stays changed and
    // later waits return at once.
    return (v & kClosedMark) != 0 || (v & ~kClosedMark) != seen_;
}

platform::Task<void> CancelWaiter::wait_changed() {
    auto executor = co_await asio::this_coro::executor;
    std::optional<Wake::Receiver> rx;
    std::optional<WakeRegistration> registration;
    {
        std::lock_guard lock(block_->wake_mu);
        // Looked at under the wake lock: a set that lands after this look finds the registration.
        if (!changed()) {
            auto [tx, r] = Wake::make(executor);
            const auto id = block_->next_wake++;
            block_->waiter_wakes.emplace(id, std::move(tx));
            rx.emplace(std::move(r));
            registration.emplace(*block_, block_->waiter_wakes, id);
        }
    }
    // One wake means a change (or this wait was dropped, and nobody reads the outcome).
    if (rx) co_await rx->recv();
}

platform::Task<WaitEnd> wait_cancel_or_deadline(CancelWaiter& waiter, platform::Clock& clock,
                                                platform::Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    co_await (waiter.wait_changed() || clock.sleep_until(deadline));
    // A closed signal counts as changed too, so losing the last owner also ends the wait as
    // Cancelled.
    if (waiter.changed()) co_return WaitEnd::Cancelled;
    co_return WaitEnd::Expired;
}

}  // namespace quillora::core::ops
