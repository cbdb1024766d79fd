// The print session model through its seams: no session opens in this build, so each test puts one
// in the broker's slot as a session-opening platform would and drives cancel, the reply wait and
// what each wait outcome answers.
#include "core/src/native_print/print_session.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>

#include "core/src/native_print/print_commands.h"
#include "shell/headless/headless_backend.h"
#include "tests/fakes/fake_clock.h"
#include "tests/files/files_fixture.h"

namespace quillora::core::print {
namespace {

using namespace std::chrono_literals;
using testing::kOpId;

// Stands in for a platform that can open print sessions. A test puts a session in the broker's
// single slot with open(), ends or answers it through cancel() or wait(), and the settle functions
// turn the wait's outcome into the command's answer. The broker, the session deadline and the
// reply wait share one fake clock, so time passes when a test advances it. Cleanup jobs run inline
// through `post` and are counted in `posted`, so their effect can be checked right after the call.
class PrintSessions : public ::testing::Test {
  protected:
    PrintSessions() { broker.clock = clock; }

    // The serial comes from the broker's counter, so two sessions opened under the same id still
    // have different keys. The returned key and the copy in the slot share the `cancelled` flag,
    // which lets a test see the cancellation after the slot has been emptied. The deadline is 60 s
    // from the fake clock's present time.
    PrintSessionKey open(std::string id, PrintStage stage = PrintStage::Selected) {
        PrintSessionKey key{std::move(id), clock->now() + 60s, std::make_shared<std::atomic<bool>>(false),
                            ops::new_cancel_signal().first, ++broker.counter};
        broker.current = PrintSession{key, stage, {}};
        return key;
    }
    // Takes the broker lock itself and has no way to post a cleanup, so `posted` does not change
    // here; cancel_command() goes through the whole command.
    PrintCancelOutcome cancel(std::string_view id) {
        auto guard = lock_broker(broker.lock);
        return cancel_print_session(broker, id);
    }
    // Folds success and error into one Json, so a test compares either with the same kind of
    // expectation.
    Json cancel_command(const std::string& id) {
        auto answer = cancel_print_command(window, broker, id, post);
        return answer ? std::get<Json>(*answer) : answer.error();
    }
    // Runs the reply wait on the test's io_context, with `act` in the middle of it.
    PrintWaitOutcome wait(const PrintSessionKey& key,
                          const std::function<void(PrintReplyChannel::Sender&)>& act) {
        auto [tx, rx] = PrintReplyChannel::make(io.get_executor());
        auto f = asio::co_spawn(io, wait_print_reply(key, std::move(rx), *clock), asio::use_future);
        // Lets the coroutine start and suspend before `act` runs; otherwise the reply, cancel or
        // deadline would come before the wait and not during it.
        turn();
        act(tx);
        turn();
        // Nothing else runs this io_context, so the wait has to be finished after the second turn.
        EXPECT_EQ(f.wait_for(0s), std::future_status::ready);
        return f.get();
    }
    // poll() runs what is ready without blocking. A context that ran out of work counts as
    // stopped, and without restart() the next poll() would run nothing.
    void turn() {
        io.poll();
        io.restart();
    }

    asio::io_context io;
    std::shared_ptr<quillora::testing::FakeClock> clock = std::make_shared<quillora::testing::FakeClock>();
    NativePrintBroker broker;
    shell::headless::HeadlessWindow window{"main", "Quillora School", {1080, 700}};
    int posted = 0;
    bool post_works = true;
    MainThreadPost post = [this](std::function<void()> job) {
        // A refused post neither runs the job nor counts it.
        if (!post_works) return false;
        ++posted;
        job();
        return true;
    };
};

TEST_F(PrintSessions, CancelAnswersBySessionThenHistoryThenIdForm) {
    auto key = open(kOpId);
    EXPECT_EQ(cancel_command(kOpId).dump(), R"({"status":"cancelled","mayHaveSubmitted":false})");
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(broker.current);
    EXPECT_TRUE(key.cancelled->load());
    EXPECT_TRUE(key.cancel_signal.is_set());
    // Cancel remembers nothing: the second answer comes from the id's form.
    EXPECT_EQ(broker.history.size(), 0u);
    EXPECT_EQ(cancel(kOpId).status, "unknown");

    open(kOpId, PrintStage::Submitted);
    // Once submitted, a cancel cannot promise that nothing was printed, so the answer is "unknown"
    // with may_have_submitted set, even though the session was still in the slot.
    const auto submitted = cancel(kOpId);
    EXPECT_EQ(submitted.status, "unknown");
    EXPECT_TRUE(submitted.may_have_submitted);

    open("not-a-uuid");
    EXPECT_EQ(cancel("other").status, "not_found");
    EXPECT_TRUE(broker.current) << "another id leaves the open session alone";
}

TEST_F(PrintSessions, AnExpiredSessionIsCleanedUpButNotRemembered) {
    open("job-1");
    // One second past the 60 s deadline. The id still matches the slot, so the cleanup is posted,
    // but the answer falls through to "not_found" as if no session were open.
    clock->advance(61s);
    EXPECT_EQ(cancel_command("job-1").dump(), R"({"status":"not_found","mayHaveSubmitted":false})");
    EXPECT_EQ(posted, 1) << "the id was compared before expiry";
    EXPECT_FALSE(broker.current);
    EXPECT_EQ(broker.history.size(), 0u);
}

TEST_F(PrintSessions, ACleanupThatCannotBePostedIsTheAnswer) {
    open(kOpId);
    post_works = false;
    EXPECT_EQ(cancel_command(kOpId), Json(std::string(kCleanupNotPosted)));
    EXPECT_FALSE(broker.current) << "the cancel itself stays done";
    // Nothing named: nothing to post, so no failure either.
    EXPECT_EQ(cancel_command("x").dump(), R"({"status":"not_found","mayHaveSubmitted":false})");
}

TEST_F(PrintSessions, SelectWaitOutcomesAndTheirTexts) {
    struct Case {
        const char* label;
        std::function<void(PrintSessionKey&, PrintReplyChannel::Sender&)> act;
        std::string_view text;
    };
    // Advancing by exactly 60 s lands on the deadline, and that instant already counts as timed
    // out. For "no reply" the sender is moved into a local that dies with the lambda, which closes
    // the channel. The last case shows that a reply sent after the deadline loses to the timeout.
    const Case cases[] = {
        {"cancelled", [](auto& key, auto&) { signal_print_session(key); }, kSelectCancelled},
        {"timed out", [this](auto&, auto&) { clock->advance(60s); }, kSelectTimedOut},
        {"no reply", [](auto&, auto& tx) { PrintReplyChannel::Sender gone = std::move(tx); }, kSelectNoReply},
        {"reply after the deadline",
         [this](auto&, auto& tx) {
             clock->advance(60s);
             tx.send(Json{{"status", "selected"}});
         },
         kSelectTimedOut},
    };
    for (const auto& c : cases) {
        auto key = open(kOpId);
        // `posted` adds up over the cases, so each one checks for a single further cleanup.
        const int before = posted;
        auto outcome = wait(key, [&](auto& tx) { c.act(key, tx); });
        auto answer = settle_select_wait(broker, key, std::move(outcome), post);
        ASSERT_FALSE(answer) << c.label;
        EXPECT_EQ(answer.error(), Json(std::string(c.text))) << c.label;
        EXPECT_FALSE(broker.current) << c.label;
        EXPECT_EQ(posted, before + 1) << c.label;
        EXPECT_EQ(broker.history.size(), 0u) << c.label;
    }

    auto key = open(kOpId);
    auto outcome = wait(key, [](auto& tx) { tx.send(Json{{"status", "selected"}, {"ticket", "t"}}); });
    auto selected = settle_select_wait(broker, key, std::move(outcome), post);
    ASSERT_TRUE(selected);
    EXPECT_EQ(std::get<Json>(*selected)["ticket"], "t");
    EXPECT_TRUE(broker.current) << "a confirmed selection stays open for the commit";
    EXPECT_FALSE(key.cancelled->load());

    // The same key can wait again because the successful selection left its session open.
    outcome = wait(key, [](auto& tx) { tx.send(std::unexpected(std::string("面板失败"))); });
    EXPECT_EQ(settle_select_wait(broker, key, std::move(outcome), post).error(), "面板失败");
    EXPECT_TRUE(key.cancelled->load()) << "an error reply ends the session";
}

TEST_F(PrintSessions, CommitOutcomesAreRememberedInABoundedHistory) {
    auto key = open("job-a", PrintStage::Committing);
    auto outcome = wait(key, [this](auto&) { clock->advance(60s); });
    EXPECT_EQ(settle_commit_wait(broker, key, std::move(outcome), post).error(),
              Json(std::string(kCommitUnsettled)));
    // A commit that timed out may have reached the printer, so it is remembered as such. Without
    // that entry "job-a" would get "not_found", as "job-1" does in the expiry test.
    EXPECT_EQ(cancel("job-a").status, "unknown");

    key = open("job-b", PrintStage::Committing);
    outcome = wait(key, [](auto& tx) { tx.send(Json{{"status", "failed"}, {"mayHaveSubmitted", false}}); });
    EXPECT_TRUE(settle_commit_wait(broker, key, std::move(outcome), post));
    EXPECT_EQ(cancel("job-b").status, "not_found");

    // These commits fill the history by themselves, so "job-a" has to be pushed out while
    // "later-0" still fits.
    for (std::size_t i = 0; i < PrintHistory::kCapacity; ++i) {
        key = open("later-" + std::to_string(i), PrintStage::Committing);
        outcome = wait(key, [](auto& tx) { tx.send(Json{{"mayHaveSubmitted", false}}); });
        (void)settle_commit_wait(broker, key, std::move(outcome), post);
    }
    EXPECT_EQ(broker.history.size(), PrintHistory::kCapacity);
    EXPECT_EQ(broker.history.find("job-a"), nullptr) << "the oldest entries went first";
    EXPECT_NE(broker.history.find("later-0"), nullptr);
}

TEST_F(PrintSessions, TheCleanupJobReleasesTheSessionsSystemObjects) {
    int released = 0;
    auto object = std::shared_ptr<void>(&released, [](void* n) { ++*static_cast<int*>(n); });
    auto key = open(kOpId);
    print_object_registry().insert({key.operation_id, key.serial}, {"panel", "job", object, object});
    // Drops the test's own reference. The registry entry then holds the last two, and the deleter
    // counts one release when both are gone.
    object.reset();
    EXPECT_EQ(cancel_command(kOpId)["status"], "cancelled");
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(print_object_registry().contains({key.operation_id, key.serial}));
    print_session_worker(key);  // finding nothing is not an error
}

}  // namespace
}  // namespace quillora::core::print
