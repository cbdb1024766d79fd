// A scripted platform presenter and platform clock for the export and share machinery, and an app
// whose export broker uses them (this build installs no presenter of its own).
#pragma once

#include <deque>
#include <future>
#include <mutex>

#include "core/src/native_export/export_broker.h"
#include "core/src/ops/uuid.h"
#include "tests/fakes/fake_clock.h"
#include "tests/support/headless_app.h"

namespace quillora::testing {

namespace ne = core::native_export;
namespace ops = core::ops;

// The platform's monotonic clock read from the test's fake clock, so both move together.
class FakeExportPlatform final : public ne::ExportPlatform {
  public:
    // Takes shared ownership of the clock the test advances. A clock of its own would let
    // deadlines and timers drift apart.
    explicit FakeExportPlatform(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}
    // Always has a value here. The count is cast to unsigned, so the fake clock must not stand
    // before its epoch, or the result would wrap to a huge number.
    std::optional<std::uint64_t> monotonic_now_ns() const override {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch()).count());
    }

  private:
    std::shared_ptr<FakeClock> clock_;
};

// Both families go through one request log and one hold, guarded by mu_. The handlers and
// hold_kind are plain members, so a test sets them while no step is using them.
class FakeExportPresenter final : public ne::ExportPresenter {
  public:
    using ExportReply = std::expected<ne::ExportAnswer, ne::ExportFailure>;
    using ShareReply = std::expected<Json, ne::ExportFailure>;

    // Export answers by request kind; a test may replace any of them.
    std::function<ExportReply(const ne::ExportStepRequest&)> on_export = [](const ne::ExportStepRequest& r) {
        return default_export_answer(r);
    };
    // Share answers; the commit callback is the test's to call (or not).
    std::function<ShareReply(const ne::ExportStepRequest&, ne::ShareCommit&)> on_share;
    // Returned as it stands by capability_query(), which is neither logged nor held.
    ne::CapabilityAnswer capability{3, 1};
    // When set, the next step of that kind waits until release() before it answers.
    std::optional<ne::ExportStepRequest::Kind> hold_kind;

    platform::Task<ExportReply> export_step(ne::ExportStepRequest request) override {
        // The step is logged and possibly held before the handler runs. A handler therefore
        // answers after release(), and count() already includes a step that is still waiting.
        co_await maybe_hold(request);
        co_return on_export(request);
    }
    platform::Task<ShareReply> share_step(ne::ExportStepRequest request, ne::ShareCommit commit) override {
        co_await maybe_hold(request);
        co_return on_share(request, commit);
    }
    platform::Task<std::expected<ne::CapabilityAnswer, ne::ExportFailure>> capability_query() override {
        co_return capability;
    }

    // Does nothing when no step is held, so it can be called at any time.
    void release() {
        std::optional<platform::OneShot<bool>::Sender> tx;
        {
            std::lock_guard lock(mu_);
            tx = std::move(held_);
            // A moved-from optional still counts as holding a value. Without the reset a second
            // release() would send on an emptied sender.
            held_.reset();
        }
        // Sent after the lock is dropped, so the woken step can use the presenter without meeting
        // a locked mutex.
        if (tx) tx->send(true);
    }
    // Returns a copy, since steps may append to the log on the runtime while a test reads it.
    std::vector<ne::ExportStepRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::size_t count(ne::ExportStepRequest::Kind kind) const {
        std::size_t n = 0;
        for (const auto& r : requests())
            if (r.kind == kind) ++n;
        return n;
    }

    static std::string text(const ops::Uuid& u) { return ops::format_uuid(u); }
    // Echoes the identity found in the request, which makes the answer acceptable in the full
    // form. A reserve carries its ids as text; prepare, present and status read r.key, which must
    // be set.
    static ne::ExportAnswer default_export_answer(const ne::ExportStepRequest& r) {
        using K = ne::ExportStepRequest::Kind;
        switch (r.kind) {
            case K::reserve:
                return ne::ReservationConfirmation{
                    false, r.operation_id, r.generation, r.deadline, r.document.kind, r.document.title, 2};
            case K::prepare:
                return ne::PreparationAck{text(r.key->operation_id), text(r.key->generation), 2,
                                          ne::ExportPhase::preparing};
            case K::present:
                return ne::PresentAnswer{2, text(r.key->operation_id), text(r.key->generation), true};
            case K::status:
                return ne::StatusReport{2,
                                        text(r.key->operation_id),
                                        text(r.key->generation),
                                        std::nullopt,
                                        std::nullopt,
                                        std::nullopt,
                                        false,
                                        ne::ExportPhase::preparing};
            // Leaves the switch for the plain acknowledgement below, which carries no key.
            case K::cancel:
                break;
        }
        return ne::CancelAck{};
    }

  private:
    platform::Task<void> maybe_hold(const ne::ExportStepRequest& request) {
        std::optional<platform::OneShot<bool>::Receiver> rx;
        {
            std::lock_guard lock(mu_);
            // Logged under the same lock that stores the sender. A test that sees the step in
            // count() can call release() at once and will find the sender there.
            requests_.push_back(request);
            if (hold_kind && *hold_kind == request.kind) {
                hold_kind.reset();
                // Asking for the executor does not suspend the coroutine, so the lock is not held
                // across a suspension.
                auto [tx, r] = platform::OneShot<bool>::make(co_await asio::this_coro::executor);
                held_.emplace(std::move(tx));
                rx.emplace(std::move(r));
            }
        }
        // Waits outside the lock. Inside it, release() could never get the mutex to wake this
        // step.
        if (rx) co_await rx->recv();
    }

    mutable std::mutex mu_;
    std::vector<ne::ExportStepRequest> requests_;
    std::optional<platform::OneShot<bool>::Sender> held_;
};

// The whole app, with the export broker given a presenter, the fake platform clock and the settings.
struct PresenterApp {
    explicit PresenterApp(ne::FormatSupport support = ne::FormatSupport::pdf_and_csv)
        : clock(std::make_shared<FakeClock>()),
          presenter(std::make_shared<FakeExportPresenter>()),
          app(options(support)) {}

    app::RunOptions options(ne::FormatSupport support) {
        app::RunOptions o;
        // Runs once the app's state exists and captures this, so a PresenterApp must stay where it
        // was built.
        o.on_built = [this, support](const shell::AppHandle& handle) {
            record = handle->state<core::NativeExportBroker>()->record;
            record->presenter = presenter;
            record->platform = std::make_shared<FakeExportPlatform>(clock);
            record->clock = clock;
            record->format_support = support;
            record->export_enabled = true;
            record->share_enabled = true;
        };
        return o;
    }

    // Starts a call without waiting for its answer.
    std::future<shell::Answer> start(const std::string& command, const Json& args) {
        // Shared, because the callback has to be copyable and may run after this function has
        // returned.
        auto answer = std::make_shared<std::promise<shell::Answer>>();
        auto future = answer->get_future();
        app.backend().invoke_from("main", command, args.dump(),
                                  [answer](shell::Answer a) { answer->set_value(std::move(a)); });
        return future;
    }
    Json ok(const std::string& command, const Json& args) {
        auto a = app.call(command, args);
        // A wrong kind is recorded without stopping, and the text is parsed all the same, so an
        // error answer shows up in the failure message.
        EXPECT_EQ(a.kind, shell::Answer::Kind::Json) << command << ": " << a.json;
        return Json::parse(a.json);
    }
    Json err(const std::string& command, const Json& args) {
        auto a = app.call(command, args);
        EXPECT_EQ(a.kind, shell::Answer::Kind::Error) << command << ": " << a.json;
        return Json::parse(a.json);
    }

    // The order of these members matters. app comes last because its construction uses the clock,
    // the presenter and the record, and it is destroyed first, while they still exist.
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<FakeExportPresenter> presenter;
    std::shared_ptr<core::ExportRecord> record;
    HeadlessApp app;
};

}  // namespace quillora::testing
