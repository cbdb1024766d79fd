/*
 * Keeps a mutex-guarded map from transfer numbers to reservations and their transfers. A number is
 * reserved, gets one transfer attached before its deadline, and leaves the map when it is taken,
 * dropped or removed. Expired entries without a transfer linger until the next reserve call purges
 * them or a late attach finds them. Times come from the caller as nanoseconds and must all be read
 * from one clock.
 */
#include "transport/http_registry.h"

#include <limits>

namespace quillora::transport {

// The caller must hold mu_. Entries with a transfer stay, even past their deadline.
void HTTPRegistry::purge_expired(std::uint64_t now) {
    std::erase_if(entries_, [now](const auto& e) { return !e.second.transfer && e.second.deadline <= now; });
}

bool HTTPRegistry::reserve(std::uint64_t number, std::uint64_t now) {
    std::lock_guard lock(mu_);
    purge_expired(now);
    if (number == 0 || entries_.contains(number)) return false;
    // Past this point the deadline would wrap around and look long expired.
    if (now > std::numeric_limits<std::uint64_t>::max() - kReservationWindowNs) return false;
    entries_.emplace(number, Reservation{now, now + kReservationWindowNs, nullptr});
    return true;
}

std::optional<std::uint64_t> HTTPRegistry::reservation_deadline(std::uint64_t number) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(number);
    if (it == entries_.end()) return std::nullopt;
    return it->second.deadline;
}

std::optional<std::uint64_t> HTTPRegistry::reservation_created_at(std::uint64_t number) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(number);
    if (it == entries_.end()) return std::nullopt;
    return it->second.created_at;
}

std::int32_t HTTPRegistry::attach_transfer(std::uint64_t number, std::shared_ptr<HTTPTransfer> transfer,
                                           std::uint64_t now) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(number);
    if (it == entries_.end()) return -2;
    if (it->second.transfer) return -1;
    if (now >= it->second.deadline) {
        entries_.erase(it);
        return -3;
    }
    it->second.transfer = std::move(transfer);
    return 0;
}

void HTTPRegistry::drop_unattached_reservation(std::uint64_t number) {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(number); it != entries_.end() && !it->second.transfer) entries_.erase(it);
}

// Null means either an unknown number or a reservation without a transfer; the latter is still
// removed.
std::shared_ptr<HTTPTransfer> HTTPRegistry::take_reservation(std::uint64_t number) {
    std::shared_ptr<HTTPTransfer> transfer;
    {
        std::lock_guard lock(mu_);
        auto it = entries_.find(number);
        if (it == entries_.end()) return nullptr;
        transfer = std::move(it->second.transfer);
        entries_.erase(it);
    }
    return transfer;
}

void HTTPRegistry::remove_reservation(std::uint64_t number) {
    std::shared_ptr<HTTPTransfer> released;  // released after the lock, never under it
    // Locals are destroyed in reverse order, so the lock goes first and the transfer's destructor
    // cannot meet the held, non-recursive mutex.
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(number); it != entries_.end()) {
        released = std::move(it->second.transfer);
        entries_.erase(it);
    }
}

std::size_t HTTPRegistry::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace quillora::transport
