// The export and share operations end to end with a scripted presenter: the registry's one slot,
// claims, expiry on the fake clock, cancellation, tickets, refused presenter answers and the end
// notice.
#include <gtest/gtest.h>

#include <thread>

#include "core/src/native_export/export_registry.h"
#include "core/src/system_sha256.h"
#include "tests/export/fake_export_presenter.h"

namespace quillora::testing {
namespace {

using Kind = ne::ExportStepRequest::Kind;
using namespace std::chrono_literals;

// Both ids are lower-case version 4 UUIDs in hyphenated form. They differ so that a second begin
// names another operation and not a repeat of the first.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherId = "9b2c7a51-3e0f-4d2a-8c41-5f7e6d3b2a10";
// Base64 of one byte. roster_metadata() states the length 1 and the digest of the same byte, so
// this constant and that function have to change together.
const std::string kCsv = "QQ==";  // "A"
const Json kRoster = {{"kind", "csv"}, {"title", "roster"}};

// The id is sent as given, while the generation is absent because begin obtains it. The default
// document is the roster that receipts are later compared with.
Json begin_args(const char* id = kId, Json document = kRoster) {
    return Json{{"version", 2}, {"operationId", id}, {"document", document}};
}
// Works on a receipt that carries both operationId and generation, as the answer of begin does.
// The pair names one operation, so a receipt kept from an ended operation still addresses that old
// one.
Json key_args(const Json& receipt) {
    return Json{
        {"version", 2}, {"operationId", receipt["operationId"]}, {"generation", receipt["generation"]}};
}
// args is taken by value, so the caller's object stays unchanged. An existing member of that name
// is overwritten.
Json with(Json args, const char* key, Json value) {
    args[key] = std::move(value);
    return args;
}

// Waits until `done` holds, for conditions reached by tasks on the runtime.
template <class F>
bool eventually(F done) {
    // Polls in real time, for at least two seconds before giving up: 2000 rounds of 1 ms sleep.
    // The fake clock has no influence here. The condition runs repeatedly on the test's thread, so
    // it must be repeatable and may only read state that is shared under a lock or through a call.
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One more look after the last sleep, so that a condition met during that sleep still counts.
    return done();
}

// Describes the content in kCsv: one byte and its SHA-256. A report carrying this metadata agrees
// with what prepare was given, which lets a test spoil one property at a time.
ne::ExportMetadata roster_metadata() {
    return {ne::DocumentKind::csv, "Quillora-roster.csv", 1, core::sha256_hex(std::string_view("A")), 0};
}

// A status report of the current operation with the given phase and details.
ne::StatusReport report_for(const ne::ExportStepRequest& r, ne::ExportPhase phase) {
    // std::get throws when the default answer holds another type, so r has to be a status request.
    // The default answer also reads r.key, which gives the report the right operation and
    // generation.
    auto report = std::get<ne::StatusReport>(FakeExportPresenter::default_export_answer(r));
    report.phase = phase;
    // The default report names no document, so it is filled in here to match the csv roster that
    // begin was given.
    report.document = ne::ExportDocument{ne::DocumentKind::csv, 0};
    return report;
}

class ExportFlow : public ::testing::Test {
  protected:
    // googletest builds a new fixture for each test, so each starts with its own app, clock and
    // presenter and with no operation open.
    PresenterApp env;
    // Kept in lower case because receipts are compared with it directly, also when the presenter
    // or the caller spells the ticket in upper case.
    const std::string ticket = "5d41402a-bc4b-4a76-b971-9d911017c592";

    // begin, prepare and a status that reports prepared with a ticket and the metadata.
    Json prepared_operation() {
        Json receipt = env.ok("native_export_begin", begin_args());
        env.ok("native_export_prepare", with(key_args(receipt), "contentBase64", kCsv));
        // Stays installed after this helper returns. It replaces the status answer alone; a later
        // present or cancel still gets the default answer unless the test installs another
        // handler.
        env.presenter->on_export =
            [this](const ne::ExportStepRequest& r) -> FakeExportPresenter::ExportReply {
            if (r.kind != Kind::status) return FakeExportPresenter::default_export_answer(r);
            auto report = report_for(r, ne::ExportPhase::prepared);
            report.ticket = ticket;
            report.metadata = roster_metadata();
            return report;
        };
        // This call is needed before present: the ticket comes from the presenter's status report,
        // so without it the operation would have no ticket to take.
        Json status = env.ok("native_export_status", key_args(receipt));
        EXPECT_EQ(status["phase"], "prepared");
        EXPECT_EQ(status["ticket"], ticket);
        return receipt;
    }
};

TEST_F(ExportFlow, BeginPreparePresentAndAFinalReport) {
    Json receipt = env.ok("native_export_begin", begin_args());
    EXPECT_EQ(receipt["operationId"], kId);
    // 180000 ms is the full lifetime of 180 s. The exact value can be expected because the fake
    // clock has not moved since begin.
    EXPECT_EQ(receipt["remainingMs"], 180000);
    // The generation is the presenter's confirmation of the one begin sent.
    const auto reserve = env.presenter->requests().back();
    // Nothing follows the reserve step in the log yet, so back() is the request that begin sent.
    EXPECT_EQ(reserve.kind, Kind::reserve);
    EXPECT_EQ(receipt["generation"], reserve.generation);
    EXPECT_TRUE(ops::is_canonical_uuid_v4(reserve.generation));

    Json prepared = env.ok("native_export_prepare", with(key_args(receipt), "contentBase64", kCsv));
    // Comparing the dumped text checks the whole receipt at once: an extra member, a missing one
    // or a null turned into an absent member would fail.
    EXPECT_EQ(prepared.dump(), Json({{"version", 2},
                                     {"operationId", kId},
                                     {"generation", receipt["generation"]},
                                     {"document", kRoster},
                                     {"phase", "preparing"},
                                     {"ticket", nullptr},
                                     {"metadata", nullptr},
                                     {"mayHaveExported", false},
                                     {"remainingMs", 180000}})
                                   .dump());
    // A second prepare is refused with the operation's flag.
    EXPECT_EQ(env.err("native_export_prepare", with(key_args(receipt), "contentBase64", kCsv))["code"],
              "invalidRequest");

    // Reports the ticket in upper case on purpose. The next receipt is expected in lower case,
    // which shows that the answer is normalized and not passed through.
    env.presenter->on_export = [this](const ne::ExportStepRequest& r) -> FakeExportPresenter::ExportReply {
        if (r.kind != Kind::status) return FakeExportPresenter::default_export_answer(r);
        auto report = report_for(r, ne::ExportPhase::prepared);
        report.ticket = "5D41402A-BC4B-4A76-B971-9D911017C592";
        report.metadata = roster_metadata();
        return report;
    };
    EXPECT_EQ(env.ok("native_export_status", key_args(receipt))["ticket"], ticket);

    // The ticket in upper case names the same ticket; it is taken once.
    Json presented = env.ok("native_export_present",
                            with(key_args(receipt), "ticket", "5D41402A-BC4B-4A76-B971-9D911017C592"));
    // Accepting present uses up the ticket, so it is null from here on, and the flag turns true
    // because the system may now export at any moment.
    EXPECT_EQ(presented["phase"], "presenting");
    EXPECT_EQ(presented["ticket"], nullptr);
    EXPECT_EQ(presented["mayHaveExported"], true);
    // The same ticket is refused the second time, and the error still carries the flag as true. A
    // refused repeat must not suggest that nothing was exported.
    Json again = env.err("native_export_present", with(key_args(receipt), "ticket", ticket));
    EXPECT_EQ(again["code"], "invalidRequest");
    EXPECT_EQ(again["mayHaveExported"], true);

    // The final report repeats the metadata of the prepared content and sets may_have, in line
    // with the present step that was accepted before.
    env.presenter->on_export = [](const ne::ExportStepRequest& r) -> FakeExportPresenter::ExportReply {
        if (r.kind != Kind::status) return FakeExportPresenter::default_export_answer(r);
        auto report = report_for(r, ne::ExportPhase::systemReportedExported);
        report.metadata = roster_metadata();
        report.may_have = true;
        return report;
    };
    Json final_receipt = env.ok("native_export_status", key_args(receipt));
    EXPECT_EQ(final_receipt["phase"], "systemReportedExported");
    // A final phase has no time left, although the fake clock still stands where begin left it.
    EXPECT_EQ(final_receipt["remainingMs"], 0);
    EXPECT_EQ(final_receipt["metadata"]["name"], "Quillora-roster.csv");
    // Cancel leaves a final phase alone; the presenter has been told once that the operation ended.
    EXPECT_EQ(env.ok("native_export_cancel", key_args(receipt))["phase"], "systemReportedExported");
    // The end notice is sent by a task on the runtime and may arrive after the status answer,
    // hence the wait.
    EXPECT_TRUE(eventually([&] { return env.presenter->count(Kind::cancel) == 1; }));
}

TEST_F(ExportFlow, OneOperationAtATimeAcrossBothFamilies) {
    Json first = env.ok("native_export_begin", begin_args());
    EXPECT_EQ(env.err("native_export_begin", begin_args(kOtherId))["code"], "busy");
    // Share commands wrap their members in a request object and use version 1, while export
    // commands take theirs at the top level with version 2. Both compete for the same slot, so the
    // open export operation makes this begin busy.
    EXPECT_EQ(env.err("native_share_begin", Json{{"request",
                                                  {{"version", 1},
                                                   {"family", "share"},
                                                   {"operationId", kOtherId},
                                                   {"document", kRoster}}}})["code"],
              "busy");
    Json cancelled = env.ok("native_export_cancel", key_args(first));
    EXPECT_EQ(cancelled["phase"], "cancelled");
    // Nothing was presented, so the cancellation is certain and the flag stays false. Compare the
    // cancel after present, which ends as unknown.
    EXPECT_EQ(cancelled["mayHaveExported"], false);
    // Succeeds right after the cancel, which shows that an operation that has ended no longer
    // holds the slot.
    Json second = env.ok("native_export_begin", begin_args(kOtherId));
    // The first operation is no longer the registry's: it answers the receipt of one not found.
    EXPECT_EQ(env.ok("native_export_cancel", key_args(first))["phase"], "unknown");
    // A share command does not see an export operation.
    EXPECT_EQ(env.ok("native_share_cancel", Json{{"request",
                                                  {{"version", 1},
                                                   {"family", "share"},
                                                   {"operationId", second["operationId"]},
                                                   {"generation", second["generation"]}}}})["mayHaveShared"],
              true);
    // The answer cancelled shows that the share command before it left this operation open, even
    // though it carried the right id and generation.
    EXPECT_EQ(env.ok("native_export_cancel", key_args(second))["phase"], "cancelled");
}

TEST_F(ExportFlow, TheWatchdogEndsAnOperationAtItsDeadline) {
    Json receipt = env.ok("native_export_begin", begin_args());
    // Exactly the 180 s lifetime, so the test also fixes the boundary: at the deadline itself the
    // operation is over. The presenter's clock reads the same fake clock and moves with it.
    env.clock->advance(180s);
    // The watchdog runs on the runtime. Waiting for its end notice before asking for the status
    // makes sure that the expiry came from it and not from the status command.
    ASSERT_TRUE(eventually([&] { return env.presenter->count(Kind::cancel) == 1; }));
    Json status = env.ok("native_export_status", key_args(receipt));
    EXPECT_EQ(status["phase"], "expired");
    EXPECT_EQ(status["remainingMs"], 0);
    // An expired operation answers with expired and not with invalidRequest, so a caller can tell
    // a lapse of time from a wrong argument.
    EXPECT_EQ(env.err("native_export_prepare", with(key_args(receipt), "contentBase64", kCsv))["code"],
              "expired");
}

TEST_F(ExportFlow, RefusedContentLeavesTheOperationReserved) {
    Json receipt = env.ok("native_export_begin", begin_args());
    Json refused = env.err("native_export_prepare", with(key_args(receipt), "contentBase64", "AAAA"));
    // The exact text is compared, message included, because this is what the caller receives.
    EXPECT_EQ(refused.dump(),
              R"({"code":"invalidRequest","mayHaveExported":false,"message":"导出操作无效或已失效"})");
    // Valid content is accepted on the second attempt. A refused prepare does not use up the one
    // prepare an operation has, whereas an accepted one does.
    EXPECT_EQ(env.ok("native_export_prepare", with(key_args(receipt), "contentBase64", kCsv))["phase"],
              "preparing");
}

TEST_F(ExportFlow, CancelAfterPresentEndsAsUnknown) {
    Json receipt = prepared_operation();
    // The default answer accepts the presentation. From here on the operation can no longer
    // promise that no file was written.
    env.ok("native_export_present", with(key_args(receipt), "ticket", ticket));
    Json cancelled = env.ok("native_export_cancel", key_args(receipt));
    // Cancel cannot take back what was handed to the system, so the phase is unknown, not
    // cancelled, and the flag stays true.
    EXPECT_EQ(cancelled["phase"], "unknown");
    EXPECT_EQ(cancelled["mayHaveExported"], true);
    EXPECT_EQ(cancelled["remainingMs"], 0);
}

TEST_F(ExportFlow, StatusReportsThatCannotBeVerifiedEndTheOperation) {
    struct Case {
        const char* name;
        // Applied to a report that already has the phase prepared and no ticket or metadata, so a
        // case sets just what differs from that.
        std::function<void(ne::StatusReport&)> change;
        const char* end_phase;
        bool may_have;
    };
    const Case cases[] = {
        {"prepared without a ticket", [](auto& r) { r.metadata = roster_metadata(); }, "failed", false},
        {"presenting before present",
         [](auto& r) {
             // The metadata is correct, which leaves the phase as the reason for refusal: present
             // has not been called yet.
             r.phase = ne::ExportPhase::presenting;
             r.metadata = roster_metadata();
         },
         "failed", false},
        {"ticket outside prepared",
         [](auto& r) {
             // A ticket belongs to the phase prepared. Here it arrives together with preparing.
             r.phase = ne::ExportPhase::preparing;
             r.ticket = "5d41402a-bc4b-4a76-b971-9d911017c592";
         },
         "failed", false},
        {"digest other than prepared",
         [](auto& r) {
             r.ticket = "5d41402a-bc4b-4a76-b971-9d911017c592";
             r.metadata = roster_metadata();
             // Has the 64 characters of a real SHA-256 in hex, so it differs from the expected
             // digest in value and not in form.
             r.metadata->sha256 = std::string(64, '0');
         },
         "failed", false},
        {"phase going back", [](auto& r) { r.phase = ne::ExportPhase::reserved; }, "failed", false},
        {"may-have before presentation",
         [](auto& r) {
             // The phase alone would be acceptable after prepare. The flag claims a possible
             // export before any present, and although the report is refused the claim is kept:
             // the operation ends as unknown with the flag true, not as failed.
             r.phase = ne::ExportPhase::preparing;
             r.may_have = true;
         },
         "unknown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two names begin with "pr" and take kId, the other four take kOtherId.
        // Neighbouring cases can therefore begin again with the id of the operation that has just
        // ended.
        const char* id = c.name[0] == 'p' && c.name[1] == 'r' ? kId : kOtherId;  // alternate ids
        env.presenter->on_export = FakeExportPresenter::default_export_answer;
        Json receipt = env.ok("native_export_begin", begin_args(id));
        env.ok("native_export_prepare", with(key_args(receipt), "contentBase64", kCsv));
        // Captures the current case by reference, so it must be replaced before the loop moves on;
        // the reset after the checks does that.
        env.presenter->on_export = [&](const ne::ExportStepRequest& r) -> FakeExportPresenter::ExportReply {
            if (r.kind != Kind::status) return FakeExportPresenter::default_export_answer(r);
            auto report = report_for(r, ne::ExportPhase::prepared);
            c.change(report);
            return report;
        };
        Json refused = env.err("native_export_status", key_args(receipt));
        EXPECT_EQ(refused["code"], "invalidResponse");
        EXPECT_EQ(refused["message"], "无法验证系统导出回执，请核对文件");
        EXPECT_EQ(refused["mayHaveExported"], c.may_have);
        env.presenter->on_export = FakeExportPresenter::default_export_answer;
        // The default status answer would say preparing. Getting failed or unknown shows that the
        // recorded end is answered and a new report cannot reopen the operation.
        EXPECT_EQ(env.ok("native_export_status", key_args(receipt))["phase"], c.end_phase);
    }
}

TEST_F(ExportFlow, ASilentPresenterEndsTheStepAtItsDeadlineAndALateConfirmationIsSettled) {
    // Set before the call starts, otherwise the step could pass before the hold is in place.
    env.presenter->hold_kind = Kind::reserve;
    // Started without waiting, because the begin cannot finish until this thread moves the clock.
    auto begin = env.start("native_export_begin", begin_args());
    // The clock may move only once the step is under way. Moved earlier, the step would count its
    // time from the later moment and never run out.
    ASSERT_TRUE(eventually([&] { return env.presenter->count(Kind::reserve) == 1; }));
    // 12 s ends the waiting step, far short of the 180 s that an operation has.
    env.clock->advance(12s);
    auto answer = begin.get();
    EXPECT_EQ(
        answer.json,
        R"({"code":"expired","mayHaveExported":false,"message":"本次导出已过期，请核对文件是否已经导出"})");
    // The late confirmation still names the operation: it gets its key and its end notice.
    env.presenter->release();
    // begin has already failed, so this notice is not triggered by a command: it follows from the
    // confirmation that came too late. Without it the presenter would keep a reservation nobody
    // uses.
    ASSERT_TRUE(eventually([&] { return env.presenter->count(Kind::cancel) == 1; }));
    const auto notice = env.presenter->requests().back();
    EXPECT_EQ(ops::format_uuid(notice.key->operation_id), kId);
    // The first logged request is the reserve step. The notice has to carry the generation sent
    // there, or it would end a different reservation.
    EXPECT_EQ(ops::format_uuid(notice.key->generation), env.presenter->requests()[0].generation);
}

TEST_F(ExportFlow, CancelWhilePresentWaitsAnswersCancelledAndUnknown) {
    Json receipt = prepared_operation();
    env.presenter->hold_kind = Kind::present;
    auto present = env.start("native_export_present", with(key_args(receipt), "ticket", ticket));
    // Makes sure that present has taken the ticket and reached the presenter; a cancel before that
    // would be an ordinary cancellation.
    ASSERT_TRUE(eventually([&] { return env.presenter->count(Kind::present) == 1; }));
    // Cancel takes no claim: it gets through while present holds one.
    EXPECT_EQ(env.ok("native_export_cancel", key_args(receipt))["phase"], "unknown");
    // Returns although the presenter is still held, so it is the cancel that ends the waiting
    // present. Its error keeps the flag true because the request had already reached the
    // presenter.
    auto answer = present.get();
    EXPECT_EQ(Json::parse(answer.json)["code"], "cancelled");
    EXPECT_EQ(Json::parse(answer.json)["mayHaveExported"], true);
    // Lets the held step finish before the fixture is destroyed.
    env.presenter->release();
}

TEST_F(ExportFlow, ASecondCommandOnAClaimedOperationIsBusy) {
    Json receipt = env.ok("native_export_begin", begin_args());
    // Holds the status step so that the operation stays claimed while the next command arrives.
    env.presenter->hold_kind = Kind::status;
    auto status = env.start("native_export_status", key_args(receipt));
    ASSERT_TRUE(eventually([&] { return env.presenter->count(Kind::status) == 1; }));
    Json busy = env.err("native_export_prepare", with(key_args(receipt), "contentBase64", kCsv));
    // The operation is only reserved and would accept this prepare. It is busy because of the
    // claim held by status, and the flag stays false.
    EXPECT_EQ(busy.dump(),
              R"({"code":"busy","mayHaveExported":false,"message":"导出操作仍在处理中，请稍后核对状态"})");
    // A begin is refused while the operation is open and a step is in flight.
    EXPECT_EQ(env.err("native_export_begin", begin_args(kOtherId))["code"], "busy");
    env.presenter->release();
    // Waits for the started command to end, so it does not run on into the teardown.
    status.get();
}

TEST(ExportCsvOnly, RefusesPdfBeforeAvailabilityAndListsCsvAlone) {
    PresenterApp env(ne::FormatSupport::csv_only);
    EXPECT_EQ(env.ok("native_export_capabilities", Json::object())["formats"], Json::array({"csv"}));
    // Expects unsupported, not an answer about the slot or the presenter: the format is checked
    // first.
    EXPECT_EQ(
        env.err("native_export_begin", begin_args(kId, {{"kind", "pdf"}, {"title", "document"}}))["code"],
        "unsupported");
    EXPECT_EQ(env.err("native_share_begin", Json{{"request",
                                                  {{"version", 1},
                                                   {"family", "share"},
                                                   {"operationId", kId},
                                                   {"document", kRoster}}}})["code"],
              "unsupported");
    // The full-form confirmation is not the csv_only platform's: refused, and the operation ended.
    EXPECT_EQ(env.err("native_export_begin", begin_args())["code"], "invalidResponse");
}

class ShareFlow : public ::testing::Test {
  protected:
    PresenterApp env;
    const std::string ticket = "5d41402a-bc4b-4a76-b971-9d911017c592";
    // Written by the reserve step and put into later answers by wire(). It is null until a begin
    // has reached the presenter.
    Json key;  // the wire key of the current operation

    Json wire(Json body) {
        Json out{{"version", 1}, {"family", "share"}, {"key", key}};
        // Body members are written last and so replace the common ones of the same name.
        for (auto& [k, v] : body.items()) out[k] = v;
        return out;
    }
    static Json request(Json members) {
        Json r{{"version", 1}, {"family", "share"}};
        for (auto& [k, v] : members.items()) r[k] = v;
        return Json{{"request", r}};
    }

    void SetUp() override {
        // The presenter has no default share answer, and calling an empty std::function throws, so
        // this must be installed before the first share command.
        env.presenter->on_share = [this](const ne::ExportStepRequest& r,
                                         ne::ShareCommit& commit) -> FakeExportPresenter::ShareReply {
            switch (r.kind) {
                case Kind::reserve:
                    // The wire key spells operationID, while commands and receipts spell
                    // operationId. The two forms must not be mixed.
                    key = Json{{"operationID", r.operation_id}, {"generation", r.generation}};
                    return wire({{"document", kRoster}, {"deadlineMonotonicNanoseconds", r.deadline}});
                case Kind::prepare:
                    // The commit is called before the answer is given. If it refuses, its error
                    // becomes the presenter's reply and no acknowledgement is sent.
                    if (auto ok = commit(); !ok) return std::unexpected(ok.error());
                    return wire({{"phase", "preparing"}, {"mayHaveShared", false}});
                case Kind::status:
                    return wire({{"document", kRoster},
                                 {"phase", "prepared"},
                                 {"ticket", ticket},
                                 {"metadata", ne::write_export_metadata(roster_metadata())},
                                 {"mayHaveShared", false}});
                case Kind::present:
                    // Same order as in prepare: no acceptance is reported when the commit fails.
                    if (auto ok = commit(); !ok) return std::unexpected(ok.error());
                    return wire({{"accepted", true}, {"mayHaveShared", true}});
                case Kind::cancel:
                    break;
            }
            return wire({});
        };
    }
};

TEST_F(ShareFlow, BeginPrepareStatusPresent) {
    Json begun = env.ok("native_share_begin", request({{"operationId", kId}, {"document", kRoster}}));
    EXPECT_EQ(begun["family"], "share");
    // key was filled from the request, so equality shows that the receipt carries the generation
    // the presenter was sent.
    EXPECT_EQ(begun["generation"], key["generation"]);
    const Json ids{{"operationId", kId}, {"generation", begun["generation"]}};
    Json prepare_request = request(ids);
    prepare_request["request"]["contentBase64"] = kCsv;
    // After this the operation has its content. The same request sent again is answered with an
    // error that names the operation.
    EXPECT_EQ(env.ok("native_share_prepare", prepare_request)["phase"], "preparing");
    // The share family answers a second prepare with busy, not invalidRequest.
    Json second = env.err("native_share_prepare", prepare_request);
    EXPECT_EQ(second["code"], "busy");
    EXPECT_EQ(second["operationId"], kId);
    EXPECT_EQ(second["message"], "原文件或分享操作仍在处理中；没有新增分享");

    Json status = env.ok("native_share_status", request(ids));
    EXPECT_EQ(status["phase"], "prepared");
    EXPECT_EQ(status["ticket"], ticket);

    Json present_request = request(ids);
    present_request["request"]["ticket"] = ticket;
    Json presented = env.ok("native_share_present", present_request);
    // The share family calls this phase claimed where the export family says presenting; the
    // ticket and the flag behave alike in both.
    EXPECT_EQ(presented["phase"], "claimed");
    EXPECT_EQ(presented["ticket"], nullptr);
    EXPECT_EQ(presented["mayHaveShared"], true);

    Json cancelled = env.ok("native_share_cancel", request(ids));
    // As with exports, a cancel after an accepted present cannot rule out that data was shared.
    EXPECT_EQ(cancelled["phase"], "unknown");
    EXPECT_EQ(cancelled["remainingMs"], 0);
}

TEST_F(ShareFlow, AnAnswerOfAnotherOperationIsRefused) {
    // A copy, because the new handler calls the old one. Reading the member inside the lambda
    // would make it call itself.
    auto base = env.presenter->on_share;
    env.presenter->on_share = [&](const ne::ExportStepRequest& r,
                                  ne::ShareCommit& c) -> FakeExportPresenter::ShareReply {
        auto answer = base(r, c);
        // Only the operation id is changed. The generation still matches, so one wrong half of the
        // key is enough for refusal.
        if (r.kind == Kind::reserve) (*answer)["key"]["operationID"] = kOtherId;
        return answer;
    };
    Json refused = env.err("native_share_begin", request({{"operationId", kId}, {"document", kRoster}}));
    // The key was never recorded, so the operation cannot be named.
    EXPECT_EQ(refused["code"], "invalidRequest");
    // Null, although the caller sent a valid id: the error names an operation only when its key is
    // known.
    EXPECT_EQ(refused["operationId"], nullptr);
    EXPECT_EQ(refused["message"], "本次分享参数无效或会话已失效");
}

TEST_F(ShareFlow, ALateAnswerThatMayHaveSharedEndsTheOperationAsUnknown) {
    Json begun = env.ok("native_share_begin", request({{"operationId", kId}, {"document", kRoster}}));
    const Json ids{{"operationId", kId}, {"generation", begun["generation"]}};
    Json prepare_request = request(ids);
    prepare_request["request"]["contentBase64"] = kCsv;
    // Set after begin, and only prepare is held, so the reserve step above has already passed.
    env.presenter->hold_kind = Kind::prepare;
    auto base = env.presenter->on_share;
    env.presenter->on_share = [&](const ne::ExportStepRequest& r,
                                  ne::ShareCommit& c) -> FakeExportPresenter::ShareReply {
        if (r.kind != Kind::prepare) return base(r, c);
        // Answers without calling commit and claims that data may have been shared. The answer is
        // built after the release, by which time the command has already expired.
        return wire({{"phase", "preparing"}, {"mayHaveShared", true}});
    };
    auto prepare = env.start("native_share_prepare", prepare_request);
    ASSERT_TRUE(eventually([&] { return env.presenter->count(Kind::prepare) == 1; }));
    // Ends the waiting prepare step with the operation's own 180 s lifetime hardly touched.
    env.clock->advance(12s);
    Json expired = Json::parse(prepare.get().json);
    EXPECT_EQ(expired["code"], "expired");
    EXPECT_EQ(expired["message"], "本次分享已过期；不表示外部应用没有收到数据");
    EXPECT_EQ(expired["operationId"], kId);
    env.presenter->release();
    // The late answer is handled on the runtime, so its effect is polled for. Each round is itself
    // a cancel, which works because cancel can be repeated on an operation that has ended.
    ASSERT_TRUE(
        eventually([&] { return env.ok("native_share_cancel", request(ids))["mayHaveShared"] == true; }));
    EXPECT_EQ(env.ok("native_share_cancel", request(ids))["phase"], "unknown");
}

TEST(ExportCsvOnly, ACsvReportIsConvertedAndChecked) {
    PresenterApp env(ne::FormatSupport::csv_only);
    env.presenter->on_export = [](const ne::ExportStepRequest& r) -> FakeExportPresenter::ExportReply {
        using K = ne::ExportStepRequest::Kind;
        // The csv_only form of the confirmation: true in the first place and the kind csv. With
        // the default answer begin would fail and the status check would not be reached.
        if (r.kind == K::reserve)
            return ne::ReservationConfirmation{
                true, r.operation_id, r.generation, r.deadline, ne::DocumentKind::csv, r.document.title, 2};
        if (r.kind != K::status) return FakeExportPresenter::default_export_answer(r);
        // The length and digest are those of the prepared byte, so they are not what makes the
        // report unacceptable.
        return ne::CsvReport{2,
                             ops::format_uuid(r.key->operation_id),
                             ops::format_uuid(r.key->generation),
                             std::nullopt,
                             ne::CsvFileRecord{"text/plain", "Quillora-roster.csv", 1,
                                               core::sha256_hex(std::string_view("A"))},
                             0,
                             false,
                             ne::ExportPhase::preparing};
    };
    Json receipt = env.ok("native_export_begin", begin_args());
    env.ok("native_export_prepare", with(key_args(receipt), "contentBase64", kCsv));
    EXPECT_EQ(env.err("native_export_status", key_args(receipt))["code"], "invalidResponse");
    // The refused report has already ended the operation as failed, and cancel reports that end
    // without turning it into cancelled.
    EXPECT_EQ(env.ok("native_export_cancel", key_args(receipt))["phase"], "failed");
}

}  // namespace
}  // namespace quillora::testing
