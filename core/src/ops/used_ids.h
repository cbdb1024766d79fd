// The ring of operation ids a broker has already begun operations with. It has no lock of its own:
// only its broker touches it, under the broker's lock.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::core::ops {

class UsedOperationIds {
  public:
    static constexpr std::size_t kCapacity = 128;

    // Byte-for-byte comparison, oldest to newest.
    bool contains(std::string_view id) const {
        for (const auto& entry : ids_)
            if (entry == id) return true;
        return false;
    }
    // Appends at the newest end; the oldest entry goes once more than kCapacity are held.
    void remember(std::string_view id) {
        ids_.emplace_back(id);
        if (ids_.size() > kCapacity) forget_oldest();
    }
    std::optional<std::string> forget_oldest() {
        if (ids_.empty()) return std::nullopt;
        std::string oldest = std::move(ids_.front());
        ids_.pop_front();
        return oldest;
    }
    std::size_t size() const { return ids_.size(); }

  private:
    std::deque<std::string> ids_;
};

}  // namespace quillora::core::ops
