// The mobile scopes: their checks against a fake platform clock and lease service, their
// finalisers and clean-up tasks with fake request services, and the desktop sessions, which carry
// no scope at all.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/src/native_lan/android_scope.h"
#include "core/src/native_lan/ios_scope.h"
#include "core/src/native_lan/lan_broker.h"
#include "core/src/ops/uuid.h"
#include "tests/fakes/fake_clock.h"
#include "tests/support/headless_app.h"

namespace quillora::core::lan {
namespace {

using namespace quillora::testing;
using namespace std::chrono_literals;

// Polls about 400 times, 5 ms apart, so it gives up after roughly two seconds. The last call after
// the loop counts a change made during the final sleep.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 400; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// A platform side: a settable platform clock, lease statuses and request services that count
// their calls and hold each release until the test lets it go.
struct FakePlatform {
    // Separate from the platform reading below, so a test can pass a scope's deadline without
    // moving the platform clock, or the reverse.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::atomic<std::int64_t> reading{100};
    std::atomic<bool> has_reading{true};
    // In these tests 2 satisfies both check forms, 1 only the plain form, and 0 or 3 closes an
    // Android scope.
    std::atomic<int> status{2};
    std::atomic<int> end_leases{0};
    std::atomic<int> releases{0};
    // Guards the held senders, which clean-up tasks add while the test thread empties the list.
    std::mutex mu;
    std::vector<platform::OneShot<bool>::Sender> held;
    // Must be set before a bridge clean-up starts, because the bridge hook dereferences it
    // unconditionally.
    std::optional<Json> bridge_reply;

    // A template because the Android context takes signed readings and the iOS context unsigned
    // ones.
    template <class Reading>
    std::function<std::optional<Reading>()> clock_hook() {
        return [this]() -> std::optional<Reading> {
            if (!has_reading) return std::nullopt;
            return static_cast<Reading>(reading.load());
        };
    }
    // A release call that ends once the test lets it.
    platform::Task<std::expected<void, LanError>> release() {
        auto [tx, rx] = platform::OneShot<bool>::make();
        {
            // Counted once it is held, so a test that saw the count can always let it go.
            std::lock_guard lock(mu);
            // Moving the sender out of the coroutine keeps the channel open after this block;
            // dropping it would end the wait below at once.
            held.push_back(std::move(tx));
            ++releases;
        }
        // The lock is already gone here. Keeping it across the suspension would block let_go, the
        // one call that can end the wait.
        co_await rx.recv();
        co_return std::expected<void, LanError>{};
    }
    // Frees only the releases held at this moment; one that arrives later needs another call. The
    // sent value is not read, only its arrival matters.
    void let_go() {
        std::lock_guard lock(mu);
        for (auto& tx : held) tx.send(true);
        held.clear();
    }
};

class AndroidScopes : public ::testing::Test {
  protected:
    AndroidScopes() {
        context->clock = fake.clock;
        context->hooks->platform_clock = fake.clock_hook<std::int64_t>();
    }
    // With the defaults, a reading must stay below 500 until the scope is ready and below 1000
    // afterwards, and the fake clock must not pass 180 s from now.
    std::unique_ptr<AndroidLanScope> scope(std::int64_t end = 1000, std::int64_t submit = 500) {
        return std::make_unique<AndroidLanScope>(fake.clock->now() + 180s, context, end, submit);
    }
    // Kept out of the constructor so that a test can first see how a scope with a lease behaves
    // without services.
    void install_services() {
        auto requests = std::make_shared<AndroidRequestService>();
        requests->start_release = [this](ScopeReleaseRequest) { return fake.release(); };
        // Counts in the same counter as an ordinary release but is never held, so it ends without
        // let_go. The deadline check it is handed must still pass when the request starts.
        requests->start_bridge_request = [this](BridgeReleaseRequest, DeadlineCheck check) -> BridgeCall {
            ++fake.releases;
            EXPECT_TRUE(check().has_value());
            // The reply is a coroutine parameter, so it lives in the coroutine's frame. A capture
            // would be lost with the temporary lambda when this statement ends.
            return [](Json reply) -> BridgeCall { co_return reply; }(*fake.bridge_reply);
        };
        auto leases = std::make_shared<AndroidLeaseService>();
        leases->lease_status = [this](const AndroidLease&) { return fake.status.load(); };
        leases->end_lease = [this](const AndroidLease&) { ++fake.end_leases; };
        ASSERT_TRUE(context->services->set({&platform::Runtime::global(), requests, leases}));
    }
    // Declared before the context and so destroyed after it, because the context's hooks hold this
    // object's address.
    FakePlatform fake;
    std::shared_ptr<AndroidScopeContext> context =
        std::make_shared<AndroidScopeContext>(AndroidScopeContext{new_broker_flags()});
};

// Gives an empty string for success, so a check that wrongly passes shows up as a mismatch with
// the expected code.
std::string code(const std::expected<void, LanError>& r) {
    return r ? "" : r.error().code;
}

// Both bounds are exclusive, and ready lifts only the submit bound: 500 fails before ready and
// passes after it, while 1000 fails even when ready. A reading below the last accepted one fails
// too, so 99 is refused after 100.
TEST_F(AndroidScopes, ClockTestReadingsAndBounds) {
    struct Row {
        std::int64_t reading;
        bool ready;
        bool passes;
    };
    // end bound 1000, submit bound 500, last accepted reading 100.
    for (Row row :
         {Row{100, false, true}, Row{499, false, true}, Row{500, false, false}, Row{500, true, true},
          Row{999, true, true}, Row{1000, true, false}, Row{99, true, false}, Row{0, true, false}}) {
        // A new scope for each row, since a failed row leaves its scope closed for good.
        auto s = scope();
        fake.reading = 100;
        // This accepted check makes 100 the last accepted reading, against which the rows 99 and 0
        // count as going backwards.
        ASSERT_TRUE(check_android_scope_plain(*s));
        s->ready = row.ready;
        fake.reading = row.reading;
        EXPECT_EQ(check_android_scope_plain(*s).has_value(), row.passes) << row.reading;
        // Every failure closes the scope: later checks fail whatever the clock says.
        fake.reading = row.passes ? row.reading : 200;
        // For a failed row the reading is now 200, above 100 and inside both bounds, so only the
        // closed state can explain a second refusal.
        EXPECT_EQ(check_android_scope_plain(*s).has_value(), row.passes) << row.reading;
    }
    auto s = scope();
    fake.has_reading = false;
    EXPECT_EQ(code(check_android_scope_plain(*s)), "CANCELLED");
    fake.has_reading = true;
    // The platform reading is still 200 from the last row, well within bounds, so the 181 s step
    // past the 180 s deadline is the sole cause of this failure.
    auto late = scope();
    fake.clock->advance(181s);
    EXPECT_EQ(code(check_android_scope_plain(*late)), "CANCELLED");
    EXPECT_TRUE(late->closing.load());
}

TEST_F(AndroidScopes, LeaseStatusesAndTheReadyForm) {
    auto s = scope();
    // Success without a lease carries an empty status, since there is nothing to ask the lease
    // service about.
    EXPECT_EQ(check_android_scope(*s), ScopeCheck(std::optional<int>{}));
    EXPECT_EQ(code(check_android_scope_ready(*s)), "INVALID_OPERATION");  // no lease yet
    ASSERT_TRUE(s->lease.set(AndroidLease{{}, 2000, 1500}));
    // A lease without the bridge services cannot be asked about; the scope stays open.
    EXPECT_EQ(code(check_android_scope_plain(*s)), "UNSUPPORTED_PLATFORM");
    EXPECT_FALSE(s->closing.load());
    install_services();
    // The lease's bounds replace the scope's own: 1200 would fail against 1000, but it is below
    // 1500, the limit that applies while the scope is not ready.
    fake.reading = 1200;  // past the default bounds, inside the lease's
    fake.status = 1;
    EXPECT_TRUE(check_android_scope_plain(*s));
    // The ready form refuses without closing the scope, which is why the same scope can go on to
    // pass once the status is 2 and ready is set.
    EXPECT_EQ(code(check_android_scope_ready(*s)), "INVALID_OPERATION");
    fake.status = 2;
    EXPECT_EQ(code(check_android_scope_ready(*s)), "INVALID_OPERATION");  // not ready
    s->ready = true;
    EXPECT_TRUE(check_android_scope_ready(*s));
    // The values on either side of the accepted 1 and 2. The reading of 1200 still fits the
    // lease's bounds, so the status alone causes the refusal.
    for (int bad : {0, 3}) {
        auto t = scope();
        ASSERT_TRUE(t->lease.set(AndroidLease{{}, 2000, 1500}));
        fake.status = bad;
        EXPECT_EQ(code(check_android_scope_plain(*t)), "CANCELLED");
        EXPECT_TRUE(t->closing.load());
    }
}

TEST_F(AndroidScopes, OneCleanupPerScopeAndPerContext) {
    install_services();
    auto none = scope();
    close_android_scope(*none);  // no release token: nothing to clean up
    auto a = scope();
    auto b = scope();
    ASSERT_TRUE(a->release_token.set(ScopeToken{1}));
    ASSERT_TRUE(b->release_token.set(ScopeToken{2}));
    ASSERT_TRUE(a->lease.set(AndroidLease{{}, 2000, 1500}));
    // The second close must add neither a lease end nor a release; the counts below are read after
    // both calls.
    close_android_scope(*a);
    close_android_scope(*a);
    ASSERT_TRUE(eventually([&] { return fake.releases.load() == 1; }));
    EXPECT_EQ(fake.end_leases.load(), 1);
    close_android_scope(*b);  // the first clean-up still holds the context's claim
    // That nothing happens cannot be polled for, so the test gives an unwanted second release a
    // short time to show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fake.releases.load(), 1);
    EXPECT_TRUE(context->flags->first.load());
    fake.let_go();
    // The claim drops only after the held release ends. The next scope must wait for that, or its
    // clean-up would be turned away as the second scope's was.
    ASSERT_TRUE(eventually([&] { return !context->flags->first.load(); }));
    auto c = scope();
    ASSERT_TRUE(c->release_token.set(ScopeToken{3}));
    c.reset();  // the last reference going runs the finaliser
    ASSERT_TRUE(eventually([&] { return fake.releases.load() == 2; }));
    fake.let_go();
    // Waits for the clean-up to give up its claim, so no release is outstanding when the fixture
    // goes away.
    ASSERT_TRUE(eventually([&] { return !context->flags->first.load(); }));
}

// This test never calls let_go, so the last wait also shows that the bridge request was used: an
// ordinary release would stay held and keep the context's claim.
TEST_F(AndroidScopes, BridgeCleanupAppliesTheReplysStartedMark) {
    install_services();
    BridgeBinding binding;
    binding.stage = 5;
    binding.key = {*ops::parse_uuid(ops::new_uuid_v4()), *ops::parse_uuid(ops::new_uuid_v4())};
    binding.ticket = *ops::parse_uuid(ops::new_uuid_v4());
    // Repeats the binding's key and ticket in text form, and reports a job that may have started
    // and was not cancelled.
    fake.bridge_reply = Json{{"version", 1},
                             {"key",
                              {{"operationID", ops::format_uuid(binding.key.operation_id)},
                               {"generation", ops::format_uuid(binding.key.generation)}}},
                             {"ticket", ops::format_uuid(binding.ticket)},
                             {"stage", "cancel"},
                             {"result", "ok"},
                             {"jobMayHaveStarted", true},
                             {"payload", {{"cancelled", false}}}};
    // Refers to the same flag as the copy of the binding stored in the scope, so the mark set by
    // the clean-up task can be seen from here.
    auto started = binding.started;
    auto s = scope();
    ASSERT_TRUE(s->release_token.set(ScopeToken{}));
    ASSERT_TRUE(s->bridge_binding.set(binding));
    close_android_scope(*s);
    EXPECT_TRUE(eventually([&] { return started->load(); }));
    EXPECT_TRUE(eventually([&] { return !context->flags->first.load(); }));
}

TEST(IosScopes, ChecksAndFinaliser) {
    // Declared first so that it is destroyed last: the hooks refer to it, and the scopes below can
    // still call them from their finalisers.
    FakePlatform fake;
    auto context = std::make_shared<IosScopeContext>(IosScopeContext{new_broker_flags()});
    context->clock = fake.clock;
    context->hooks->platform_clock = fake.clock_hook<std::uint64_t>();
    // An iOS scope takes a single end bound; there is no separate submit bound as on Android.
    auto make = [&] { return std::make_unique<IosLanScope>(fake.clock->now() + 180s, context, 1000); };

    // The desktop's lease service: status 0, so a lease closes the scope.
    fake.reading = 0;
    auto s = make();
    EXPECT_TRUE(check_ios_scope_plain(*s));  // 0 equals the last accepted reading
    EXPECT_TRUE(check_ios_scope_plain(*s));
    ASSERT_TRUE(s->lease.set(IosLease{{}, 1000}));
    EXPECT_EQ(code(check_ios_scope_plain(*s)), "CANCELLED");

    // The lease service belongs to the shared context, so scopes made from here on use these
    // hooks. The first scope closed before the counter was attached.
    context->leases->lease_status = [&](const IosLease&) { return fake.status.load(); };
    context->leases->end_lease = [&](const IosLease&) { ++fake.end_leases; };
    auto t = make();
    fake.reading = 500;
    // The lease ends at 800, before the scope's own 1000, which lets the reading of 800 below show
    // which bound is in force.
    ASSERT_TRUE(t->lease.set(IosLease{{}, 800}));
    fake.status = 1;
    EXPECT_TRUE(check_ios_scope_plain(*t));
    EXPECT_EQ(code(check_ios_scope_ready(*t)), "INVALID_OPERATION");
    fake.status = 2;
    t->ready = true;
    EXPECT_TRUE(check_ios_scope_ready(*t));
    fake.reading = 800;  // the lease's end bound
    EXPECT_EQ(code(check_ios_scope_plain(*t)), "CANCELLED");
    // The failed clock check itself closed the scope and ended its lease; no explicit close was
    // made.
    EXPECT_EQ(fake.end_leases.load(), 1);

    // Every run ends the lease again; only the first starts a clean-up, once services exist.
    auto u = make();
    ASSERT_TRUE(u->lease.set(IosLease{{}, 800}));
    ASSERT_TRUE(u->release_token.set(ScopeToken{9}));
    // The release call and the runtime are set separately here, and both are in place before the
    // first close.
    ASSERT_TRUE(context->start_release->set([&](ScopeReleaseRequest) { return fake.release(); }));
    ASSERT_TRUE(context->runtime->set(&platform::Runtime::global()));
    close_ios_scope(*u);
    close_ios_scope(*u);
    // One from the failed check above and two from the two closes. Android differs: there a second
    // close does not end the lease again.
    EXPECT_EQ(fake.end_leases.load(), 3);
    ASSERT_TRUE(eventually([&] { return fake.releases.load() == 1; }));
    fake.let_go();
    EXPECT_TRUE(eventually([&] { return !context->flags->first.load(); }));
    // Checked after the claim is free, so the second close is shown to have started nothing even
    // once it could have.
    EXPECT_EQ(fake.releases.load(), 1);
}

// The broker still has both scope contexts on the desktop, but their services are unset, and a
// session begun through the real command gets neither scope.
TEST(DesktopScopes, SessionsCarryNoScope) {
    HeadlessApp app{app::RunOptions{}};
    auto r = app.call("native_lan_begin", Json{{"operationId", ops::new_uuid_v4()}}, "main");
    ASSERT_NE(r.kind, shell::Answer::Kind::Error) << r.json;
    auto broker = app.app()->state<NativeLanBroker>();
    ASSERT_TRUE(broker->ios_scope && broker->android_scope);
    EXPECT_EQ(broker->android_scope->services->get(), nullptr);
    EXPECT_EQ(broker->ios_scope->start_release->get(), nullptr);
    EXPECT_EQ(broker->ios_scope->runtime->get(), nullptr);
    // The current session is read under the broker's lock, which this guard holds until the test
    // ends.
    auto locked = lock_lan_broker(*broker);
    ASSERT_TRUE(locked);
    ASSERT_TRUE((*locked)->current && (*locked)->current->session);
    EXPECT_EQ((*locked)->current->session->android_scope, nullptr);
    EXPECT_EQ((*locked)->current->session->ios_scope, nullptr);
}

}  // namespace
}  // namespace quillora::core::lan

namespace quillora::core::lan {
namespace {

// Both platform clocks stand still at 10, below the bounds of 100, so the refusals here come from
// a missing lease or a closed scope and not from time.
TEST(SessionScopes, TheGuardTestsAnAttachedScopeAndTheSessionsEndClosesIt) {
    auto clock = std::make_shared<FakeClock>();
    auto android_context = std::make_shared<AndroidScopeContext>(AndroidScopeContext{new_broker_flags()});
    android_context->clock = clock;
    android_context->hooks->platform_clock = [] { return std::optional<std::int64_t>(10); };
    auto ios_context = std::make_shared<IosScopeContext>(IosScopeContext{new_broker_flags()});
    ios_context->clock = clock;
    ios_context->hooks->platform_clock = [] { return std::optional<std::uint64_t>(10); };

    LanSession session(ops::new_uuid_v4(), ops::new_uuid_v4(), clock->now() + 180s, clock);
    EXPECT_TRUE(check_lan_operation_ready(session));  // no scope: the ready form is the plain one
    session.ios_scope = std::make_shared<IosLanScope>(clock->now() + 180s, ios_context, 100);
    EXPECT_TRUE(check_lan_operation(session));
    EXPECT_EQ(code(check_lan_operation_ready(session)), "INVALID_OPERATION");  // no lease yet
    session.android_scope = std::make_shared<AndroidLanScope>(clock->now() + 180s, android_context, 100, 100);
    // Set directly instead of through the close function, so no clean-up runs and only the guard's
    // reading of the flag is tested.
    session.android_scope->closing = true;  // the Android scope alone decides once attached
    EXPECT_EQ(code(check_lan_operation(session)), "CANCELLED");
    // A refusal decided by the Android scope must leave the iOS one open, so that the close seen
    // below can only come from the session's end.
    EXPECT_FALSE(session.ios_scope->closing.load());
    finish_lan_session(session);
    EXPECT_TRUE(session.ios_scope->closing.load());
}

}  // namespace
}  // namespace quillora::core::lan
