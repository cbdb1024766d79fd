// An in-memory keyring for tests: items by (service, account), statuses that a test scripts per
// call, and a log of every call with the query it carried.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain.h"

namespace quillora::testing {

class FakeKeychain final : public platform::Keychain {
  public:
    enum class Call { CopyMatching, Update, Add, Remove };
    struct Logged {
        Call call;
        std::string service;
        std::string account;
        bool synchronizable;
        bool fail_instead_of_prompt;
    };
    using Key = std::pair<std::string, std::string>;

    // The shared world of items and scripted statuses; several FakeKeychain objects may share one.
    struct World {
        std::mutex mu;
        std::map<Key, std::vector<unsigned char>> items;
        // Statuses handed out, one per call of that kind, before the items are looked at.
        std::map<Call, std::deque<platform::KeychainStatus>> scripted;
        // What a successful lookup hands back when set: Nothing or NotData.
        std::optional<platform::KeychainResult::Type> lookup_type;
        // The next call of any kind throws, as a keyring layer that broke an invariant would.
        bool throw_next = false;
        std::vector<Logged> log;
    };

    explicit FakeKeychain(std::shared_ptr<World> world = std::make_shared<World>())
        : world_(std::move(world)) {}
    const std::shared_ptr<World>& world() const { return world_; }

    platform::KeychainStatus copy_matching(const platform::GenericPasswordQuery& q,
                                           platform::KeychainResult& result) override {
        std::lock_guard lock(world_->mu);
        if (auto s = begin(Call::CopyMatching, q)) return *s;
        const auto it = world_->items.find(key(q));
        if (it == world_->items.end()) return platform::keychain_status::kItemNotFound;
        if (world_->lookup_type) {
            result.type = *world_->lookup_type;
            return platform::keychain_status::kSuccess;
        }
        result.type = platform::KeychainResult::Type::Data;
        result.data = platform::SecretBuffer::copy_of(it->second);
        return platform::keychain_status::kSuccess;
    }

    platform::KeychainStatus update(const platform::GenericPasswordQuery& q,
                                    std::span<const unsigned char> data) override {
        std::lock_guard lock(world_->mu);
        if (auto s = begin(Call::Update, q)) return *s;
        const auto it = world_->items.find(key(q));
        if (it == world_->items.end()) return platform::keychain_status::kItemNotFound;
        it->second.assign(data.begin(), data.end());
        return platform::keychain_status::kSuccess;
    }

    platform::KeychainStatus add(const platform::GenericPasswordQuery& q,
                                 std::span<const unsigned char> data) override {
        std::lock_guard lock(world_->mu);
        if (auto s = begin(Call::Add, q)) return *s;
        if (world_->items.contains(key(q))) return platform::keychain_status::kDuplicateItem;
        world_->items[key(q)].assign(data.begin(), data.end());
        return platform::keychain_status::kSuccess;
    }

    platform::KeychainStatus remove(const platform::GenericPasswordQuery& q) override {
        std::lock_guard lock(world_->mu);
        if (auto s = begin(Call::Remove, q)) return *s;
        return world_->items.erase(key(q)) > 0 ? platform::keychain_status::kSuccess
                                               : platform::keychain_status::kItemNotFound;
    }

  private:
    static Key key(const platform::GenericPasswordQuery& q) {
        return {std::string(q.service), std::string(q.account)};
    }

    std::optional<platform::KeychainStatus> begin(Call call, const platform::GenericPasswordQuery& q) {
        if (std::exchange(world_->throw_next, false)) throw std::runtime_error("the fake keyring broke");
        world_->log.push_back({call, std::string(q.service), std::string(q.account), q.synchronizable,
                               q.fail_instead_of_prompt});
        auto& queue = world_->scripted[call];
        if (queue.empty()) return std::nullopt;
        const platform::KeychainStatus s = queue.front();
        queue.pop_front();
        return s;
    }

    std::shared_ptr<World> world_;
};

}  // namespace quillora::testing
