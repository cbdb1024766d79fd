// Reservations of transfer numbers: a caller reserves a number, then attaches exactly one transfer
// to it within the reservation window. Every operation takes and releases the registry's lock
// itself and never calls out while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quillora::transport {

class HTTPTransfer;

inline constexpr std::uint64_t kReservationWindowNs = 15'000'000'000ULL;

struct Reservation {
    std::uint64_t created_at = 0;
    std::uint64_t deadline = 0;
    std::shared_ptr<HTTPTransfer> transfer;  // keeps a running transfer alive
};

class HTTPRegistry {
  public:
    HTTPRegistry() = default;
    HTTPRegistry(const HTTPRegistry&) = delete;
    HTTPRegistry& operator=(const HTTPRegistry&) = delete;

    // Purges expired unattached reservations first, whatever the outcome.
    bool reserve(std::uint64_t number, std::uint64_t now);
    std::optional<std::uint64_t> reservation_deadline(std::uint64_t number) const;
    std::optional<std::uint64_t> reservation_created_at(std::uint64_t number) const;
    // 0, -1 (already attached), -2 (unknown), -3 (deadline passed; the entry is removed).
    std::int32_t attach_transfer(std::uint64_t number, std::shared_ptr<HTTPTransfer> transfer,
                                 std::uint64_t now);
    void drop_unattached_reservation(std::uint64_t number);
    // Removes the entry and answers its transfer, if it had one, for the caller to finish.
    std::shared_ptr<HTTPTransfer> take_reservation(std::uint64_t number);
    void remove_reservation(std::uint64_t number);
    std::size_t size() const;

  private:
    void purge_expired(std::uint64_t now);
    mutable std::mutex mu_;
    std::map<std::uint64_t, Reservation> entries_;
};

}  // namespace quillora::transport
