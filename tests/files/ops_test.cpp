// The operation primitives: ids, generations, the used-id ring, the cancellation signal and its
// guarded waits, digests and UTF-8.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <limits>
#include <stdexcept>

#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/cancel_signal.h"
#include "core/src/ops/deadline.h"
#include "core/src/ops/generation.h"
#include "core/src/ops/text.h"
#include "core/src/ops/used_ids.h"
#include "core/src/ops/uuid.h"
#include "core/src/system_sha256.h"
#include "tests/fakes/fake_clock.h"

namespace quillora::core::ops {
namespace {

using namespace std::chrono_literals;

// Checks the building blocks of file operations apart from the app. Plain tests run tables of ids,
// generations and byte strings through the parsers and validators. The Waits fixture starts
// coroutines on an io_context that the test thread polls by hand, with a fake clock, so the test
// decides whether a signal, a deadline or an answer is seen first. The deadline tests at the end
// use the same clock without coroutines.
struct UuidCase {
    const char* text;
    bool v4;
    bool canonical;
};

TEST(OperationIds, TextualForms) {
    // The looser test takes upper case, braces, the urn prefix and the form without hyphens; the
    // canonical one takes lower case with hyphens alone. Rows with v4 false are canonical false as
    // well.
    const UuidCase cases[] = {
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", true, true},
        {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427", true, false},
        {"{1b4e28ba-2fa1-41d2-883f-0016d3cca427}", true, false},
        {"urn:uuid:1b4e28ba-2fa1-41d2-883f-0016d3cca427", true, false},
        {"1b4e28ba2fa141d2883f0016d3cca427", true, false},
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", false, false},  // version 1
        {"1b4e28ba-2fa1-41d2-c83f-0016d3cca427", true, true},    // variant not examined
        {"00000000-0000-0000-0000-000000000000", false, false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca42", false, false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca427 ", false, false},
        {"1b4e28ba+2fa1-41d2-883f-0016d3cca427", false, false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca4zz", false, false},
        {"{1b4e28ba-2fa1-41d2-883f-0016d3cca427)", false, false},
        {"URN:UUID:1b4e28ba-2fa1-41d2-883f-0016d3cca427", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_uuid_v4(c.text), c.v4) << c.text;
        EXPECT_EQ(is_canonical_uuid_v4(c.text), c.canonical) << c.text;
    }
}

TEST(OperationIds, FreshIdsPassBothTestsAndDiffer) {
    const auto a = new_uuid_v4();
    const auto b = new_uuid_v4();
    EXPECT_TRUE(is_canonical_uuid_v4(a));
    EXPECT_TRUE(is_canonical_uuid_v4(b));
    EXPECT_NE(a, b);
}

TEST(Generations, Parsing) {
    // The largest 64-bit value passes and the next one fails. The row of twenty nines has as many
    // digits as that maximum, so a length check would not catch it. Refusing leading zeros and
    // signs leaves each generation a single spelling.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"1", 1},
        {"42", 42},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"100000000000000000000", std::nullopt},
        {"0", std::nullopt},
        {"01", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_generation(text), want) << text;
}

TEST(UsedIds, KeepsTheLast128) {
    UsedOperationIds ring;
    // 129 ids go into 128 places, so id-0 is pushed out and id-1 becomes the oldest, which
    // forget_oldest returns below.
    for (int i = 0; i < 129; ++i) ring.remember("id-" + std::to_string(i));
    EXPECT_EQ(ring.size(), 128u);
    EXPECT_FALSE(ring.contains("id-0"));
    for (int i = 1; i < 129; ++i) EXPECT_TRUE(ring.contains("id-" + std::to_string(i)));
    EXPECT_FALSE(ring.contains("ID-1"));
    EXPECT_EQ(ring.forget_oldest(), "id-1");
}

TEST(Text, AsciiUppercaseLeavesOtherCharacters) {
    EXPECT_EQ(ascii_uppercase_copy("com1.pdf"), "COM1.PDF");
    EXPECT_EQ(ascii_uppercase_copy("é作业a"), "é作业A");
}

TEST(Text, StrictUtf8) {
    // The row of eight ASCII letters puts its bad byte ninth, so a check that takes eight bytes at
    // a time must still look at the remainder. A leading byte order mark is accepted.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii, long enough for words", true},
        {"\xEF\xBB\xBFname,分数\n", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"abcdefgh\x80", false},
        {"\xE4\xBD", false},  // cut short
        {"\xFF", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(is_valid_utf8(text), ok) << ::testing::PrintToString(text);
}

TEST(Digest, KnownVectors) {
    EXPECT_EQ(sha256_hex(std::string_view()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Digest bytes below 0x10 keep their leading zero.
    Sha256Digest d{};
    d[0] = 0x01;
    d[31] = 0xab;
    // 1 byte, 30 zero bytes and 1 byte give 2 + 60 + 2 = 64 characters.
    EXPECT_EQ(hex_lower(d), "01" + std::string(60, '0') + "ab");
}

TEST(BrokerMutex, FailedHolderPoisons) {
    BrokerMutex m;
    // This guard is released normally at the end of the statement and must not poison the mutex.
    // The one below is released while an exception unwinds, and that does.
    ASSERT_TRUE(lock_broker(m).has_value());
    EXPECT_THROW(
        {
            auto guard = lock_broker(m);
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_FALSE(lock_broker(m).has_value());
    lock_broker_ignoring_poison(m);  // clean-up still gets the lock
}

// Runs coroutines on a private io_context driven by the test thread.
class Waits : public ::testing::Test {
  protected:
    // The first poll runs the coroutine up to the point where it waits. restart is needed because
    // an io_context that runs out of work is stopped, and later polls would then return without
    // running anything.
    template <class T>
    std::future<T> start(platform::Task<T> task) {
        auto f = asio::co_spawn(io, std::move(task), asio::use_future);
        io.poll();
        io.restart();
        return f;
    }
    void turn() {
        io.poll();
        io.restart();
    }
    template <class T>
    static bool ready(std::future<T>& f) {
        // A zero timeout asks without blocking. Calling get on an unfinished future would hang,
        // since this same thread drives the coroutines.
        return f.wait_for(0s) == std::future_status::ready;
    }

    asio::io_context io;
    testing::FakeClock clock;
    // Must stay declared after clock, which its initializer reads.
    Instant deadline = clock.now() + kOperationLifetime;
};

TEST_F(Waits, SignalWakesWaiterBeforeDeadline) {
    auto [owner, waiter] = new_cancel_signal();
    auto f = start(wait_cancel_or_deadline(waiter, clock, deadline));
    EXPECT_FALSE(ready(f));
    owner.signal();
    turn();
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get(), WaitEnd::Cancelled);
}

TEST_F(Waits, DeadlineEndsWait) {
    auto [owner, waiter] = new_cancel_signal();
    auto f = start(wait_cancel_or_deadline(waiter, clock, deadline));
    // 179 seconds is still inside the lifetime; the further second reaches the deadline exactly,
    // and that already ends the wait.
    clock.advance(179s);
    turn();
    EXPECT_FALSE(ready(f));
    clock.advance(1s);
    turn();
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get(), WaitEnd::Expired);
    EXPECT_FALSE(owner.is_set());
}

TEST_F(Waits, CancellationWinsOverExpiryAtTheSameWake) {
    auto [owner, waiter] = new_cancel_signal();
    auto f = start(wait_cancel_or_deadline(waiter, clock, deadline));
    // Both events happen before the coroutine is polled, so it wakes to find itself expired and
    // cancelled at once.
    clock.advance(200s);
    owner.signal();
    turn();
    EXPECT_EQ(f.get(), WaitEnd::Cancelled);
}

TEST_F(Waits, LastOwnerGoingWakesWaiters) {
    // The pair is taken apart by hand so that the owner can be destroyed during the test; a
    // structured binding would keep it alive to the end.
    auto pair = new_cancel_signal();
    auto waiter = std::move(pair.second);
    std::optional<CancelSignal> owner(std::move(pair.first));
    auto copy = std::make_optional(*owner);
    auto f = start(wait_cancel_or_deadline(waiter, clock, deadline));
    // A copy still owns the signal, so losing this owner wakes nobody.
    owner.reset();
    turn();
    EXPECT_FALSE(ready(f));
    copy.reset();
    turn();
    ASSERT_TRUE(ready(f));
    EXPECT_EQ(f.get(), WaitEnd::Cancelled);
    EXPECT_FALSE(waiter.is_set());  // closed, never set
}

TEST_F(Waits, WaiterMadeAfterSetSeesValueButNoChange) {
    auto [owner, first] = new_cancel_signal();
    owner.signal();
    auto later = owner.subscribe();
    EXPECT_TRUE(later.is_set());
    EXPECT_FALSE(later.changed());
    EXPECT_TRUE(first.changed());
    // The wait reacts to a change since subscribing, not to the value, so it stays pending though
    // the signal is set. Signalling again counts as a change and ends it.
    auto f = start(wait_cancel_or_deadline(later, clock, deadline));
    EXPECT_FALSE(ready(f));
    owner.signal();
    turn();
    EXPECT_EQ(f.get(), WaitEnd::Cancelled);
}

TEST_F(Waits, ThirdBranchDecidesOnlyWhileSignalAndDeadlineAreQuiet) {
    auto [owner, waiter] = new_cancel_signal();
    auto [tx, rx] = platform::OneShot<int>::make(io.get_executor());
    auto branch = [](platform::OneShot<int>::Receiver r) -> platform::Task<std::optional<int>> {
        co_return co_await r.recv();
    };
    auto f = start(wait_cancel_deadline_or(waiter, clock, deadline, branch(std::move(rx))));
    tx.send(7);
    turn();
    auto result = f.get();
    // Index 1 holds the branch's answer; index 0 holds the reason the wait ended without one.
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<1>(result), 7);

    // An answer that comes with the cancellation is dropped.
    auto [tx2, rx2] = platform::OneShot<int>::make(io.get_executor());
    auto waiter2 = owner.subscribe();
    auto g = start(wait_cancel_deadline_or(waiter2, clock, deadline, branch(std::move(rx2))));
    tx2.send(8);
    owner.signal();
    turn();
    auto r2 = g.get();
    ASSERT_EQ(r2.index(), 0u);
    EXPECT_EQ(std::get<0>(r2), WaitEnd::Cancelled);
}

TEST_F(Waits, DroppedWaitUnregisters) {
    auto [owner, waiter] = new_cancel_signal();
    auto f = start(wait_cancel_or_deadline(waiter, clock, deadline));
    clock.advance(180s);
    turn();
    EXPECT_EQ(f.get(), WaitEnd::Expired);
    // The signal's wait of the finished race is gone; setting it now wakes nobody and costs nothing.
    owner.signal();
    turn();
}

TEST_F(Waits, UnwatchedWaitEndsWithLastWaiter) {
    auto pair = new_cancel_signal();
    std::optional<CancelWaiter> waiter(std::move(pair.second));
    // The reverse wait: the owner's side waits until no waiter is left, as when the party it
    // serves has gone.
    auto f = start(pair.first.wait_until_unwatched());
    EXPECT_FALSE(ready(f));
    waiter.reset();
    turn();
    EXPECT_TRUE(ready(f));
}

TEST(Deadline, RemainingTime) {
    testing::FakeClock clock;
    const auto deadline = operation_deadline(clock);
    EXPECT_EQ(remaining_ms(clock, deadline), 180000u);
    clock.advance(std::chrono::microseconds(1500));
    // 180,000 ms less 1.5 ms leaves 179,998.5, which is rounded down. Once the deadline has
    // passed, the result stays at 0 and does not wrap round.
    EXPECT_EQ(remaining_ms(clock, deadline), 179998u);
    clock.advance(180s);
    EXPECT_EQ(remaining_ms(clock, deadline), 0u);
    EXPECT_FALSE(before_deadline(clock, deadline));
}

TEST(Deadline, PollOrder) {
    testing::FakeClock clock;
    const auto deadline = operation_deadline(clock);
    auto [owner, waiter] = new_cancel_signal();
    // The results seen here are -1 when the probe says true, 1 when it says false or the signal is
    // set, and 2 when the deadline has passed.
    EXPECT_EQ(poll_before_deadline(waiter, clock, deadline, [] { return true; }), -1);
    EXPECT_EQ(poll_before_deadline(waiter, clock, deadline, [] { return false; }), 1);
    // An expiry during the probe wins over its answer.
    EXPECT_EQ(poll_before_deadline(waiter, clock, deadline,
                                   [&] {
                                       clock.advance(181s);
                                       return true;
                                   }),
              2);
    // The clock is already past the deadline from the probe above, so the 1 that follows shows
    // cancellation taking precedence over expiry.
    owner.signal();
    EXPECT_EQ(poll_before_deadline(waiter, clock, deadline, [] { return true; }), 1);
}

}  // namespace
}  // namespace quillora::core::ops
