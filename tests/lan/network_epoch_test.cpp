// The network epoch: valid right after its start, invalid for good after a change, a release,
// lost notifications or its lifetime; one watcher at a time.
#include "core/src/native_lan/network_epoch.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_network_store.h"

namespace quillora::core::lan {
namespace {

using namespace std::chrono_literals;
using quillora::testing::FakeClock;
using quillora::testing::FakeNetworkStore;

class Epoch : public ::testing::Test {
  protected:
    Epoch() {
        // Waits up to 200 x 5 ms for a watcher left by an earlier test, since start() would
        // otherwise answer Busy.
        for (int i = 0; i < 200 && epoch_watcher_running(); ++i) std::this_thread::sleep_for(5ms);
        platform.clock = clock;
        platform.network_store = store.factory();
    }
    // The body runs before the members are destroyed, so the watcher gets time to end while the
    // fake store and clock still exist.
    ~Epoch() override {
        for (int i = 0; i < 200 && epoch_watcher_running(); ++i) std::this_thread::sleep_for(5ms);
    }
    // Runs the coroutine on the global runtime and blocks for its result. The coroutine holds p by
    // reference, which get() keeps in place until the value is set.
    std::expected<EpochBinding, EpochStartFailure> start() {
        std::promise<std::expected<EpochBinding, EpochStartFailure>> p;
        asio::co_spawn(
            platform::Runtime::global().executor(),
            [&]() -> platform::Task<void> { p.set_value(co_await start_network_epoch(platform)); },
            asio::detached);
        return p.get_future().get();
    }
    // The watcher handles a notification on its own time, so the check is repeated for up to 100 x
    // 5 ms of real time.
    bool becomes_invalid(const EpochBinding& b) {
        for (int i = 0; i < 100; ++i) {
            if (!check_network_epoch(b)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeNetworkStore store;
    LanPlatform platform;
};

TEST_F(Epoch, ValidAfterStartAndInvalidAfterAChangeForGood) {
    auto b = start();
    ASSERT_TRUE(b);
    EXPECT_TRUE(check_network_epoch(*b));
    // A second start while the first binding is held is refused, not shared.
    EXPECT_EQ(start().error(), EpochStartFailure::Busy);
    store.notify(std::vector<std::string>{"State:/Network/Interface/eth0/Link"});
    EXPECT_TRUE(becomes_invalid(*b));
    store.notify(std::vector<std::string>{"State:/Network/Interface/eth0/Link"});
    EXPECT_FALSE(check_network_epoch(*b));
}

TEST_F(Epoch, ReleaseStopsTheWatcher) {
    auto b = start();
    ASSERT_TRUE(b);
    release_epoch_binding(*b);
    EXPECT_FALSE(check_network_epoch(*b));
    for (int i = 0; i < 100 && epoch_watcher_running(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(epoch_watcher_running());
}

TEST_F(Epoch, EmptyOrLostNotificationsAndExpiry) {
    // Neither a missing key list nor an empty one says what changed, so both must end the epoch.
    for (auto keys : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{})}) {
        auto b = start();
        ASSERT_TRUE(b);
        store.notify(keys);
        EXPECT_TRUE(becomes_invalid(*b));
        release_epoch_binding(*b);
        // Without this wait the next round's start could still find the old watcher and fail as
        // Busy.
        for (int i = 0; i < 200 && epoch_watcher_running(); ++i) std::this_thread::sleep_for(5ms);
    }
    auto b = start();
    ASSERT_TRUE(b);
    clock->advance(180s);
    // No notification was sent and nothing is polled: moving the clock is enough to end the
    // binding.
    EXPECT_FALSE(check_network_epoch(*b));
}

TEST_F(Epoch, AStoreThatCannotOpenIsUnavailable) {
    // A store that fails to open is told apart from a watcher already running, which gives Busy.
    store.fail_open(EACCES);
    EXPECT_EQ(start().error(), EpochStartFailure::Unavailable);
}

TEST_F(Epoch, AStalledWatcherIsAChange) {
    auto b = start();
    ASSERT_TRUE(b);
    clock->advance(300ms);  // the last heartbeat is now 300 ms old
    EXPECT_FALSE(check_network_epoch(*b));
}

}  // namespace
}  // namespace quillora::core::lan
