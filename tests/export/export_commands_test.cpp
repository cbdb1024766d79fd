// The twelve export and share commands through the whole app on the headless shell: this build
// has no presenter, so every begin is refused as unsupported, lookups find nothing and cancel
// answers the receipt of an operation that is not found.
#include <gtest/gtest.h>

#include "core/src/native_export/export_broker.h"
#include "tests/support/headless_app.h"

namespace quillora::testing {
namespace {

// Lower case with hyphens is the form in which identifiers are answered; the upper-case cancel
// case sends the same two values and expects these spellings back.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kGen = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// With the flag false, the refusal says that nothing can have been exported. It is expected for a
// foreign window, a malformed identifier and a begin of the wrong version.
const char* kExportInvalid =
    R"({"code":"invalidRequest","mayHaveExported":false,"message":"导出操作无效或已失效"})";
// The same refusal with the flag true: the request named a well-formed operation, but its outcome
// cannot be told. A status query for an operation that is not found gets it, as do a prepare or a
// cancel of the wrong version.
const char* kExportInvalidMayHave =
    R"({"code":"invalidRequest","mayHaveExported":true,"message":"导出操作无效或已失效"})";
const char* kExportUnsupported =
    R"({"code":"unsupported","mayHaveExported":false,"message":"当前设备的受保护文件导出尚未启用"})";
// Share refusals have more members than export ones, and operationId and generation stay null even
// when the request named both.
const char* kShareInvalid =
    R"({"code":"invalidRequest","family":"share","generation":null,"mayHaveShared":false,"message":"本次分享参数无效或会话已失效","operationId":null,"version":1})";
const char* kShareInvalidMayHave =
    R"({"code":"invalidRequest","family":"share","generation":null,"mayHaveShared":true,"message":"本次分享参数无效或会话已失效","operationId":null,"version":1})";
const char* kShareUnsupported =
    R"({"code":"unsupported","family":"share","generation":null,"mayHaveShared":false,"message":"当前设备的系统分享候选尚未启用","operationId":null,"version":1})";

struct Case {
    const char* name;
    const char* command;
    Json args;
    // "main" or "other". The second window is opened by the fixture, and the commands answer it
    // with their own invalidRequest record, not with the ACL's text.
    const char* window;
    shell::Answer::Kind kind;
    std::string expected;  // exact JSON text, or a prefix when it ends with "*"
};

// Export commands take these members at the top level of their arguments, while share commands
// expect them inside a single "request" member, as share_request builds it.
Json export_args(int version, const char* id = kId, const char* gen = kGen) {
    return Json{{"version", version}, {"operationId", id}, {"generation", gen}};
}
// Works on its own copy, so the argument object passed in stays as it was. An existing key is
// overwritten and a new one added: the version 2 share case replaces "version" this way, and the
// prepare cases add "contentBase64".
Json with(Json args, const char* key, Json value) {
    args[key] = std::move(value);
    return args;
}
Json share_request(int version, Json extra = Json::object(), const char* id = kId, const char* gen = kGen) {
    Json request{{"version", version}, {"family", "share"}, {"operationId", id}, {"generation", gen}};
    // The extra members are written last, so they could also replace one of the four set above.
    for (auto& [k, v] : extra.items()) request[k] = v;
    return Json{{"request", request}};
}
// A begin request has no generation, unlike the requests that refer to an operation already begun.
// The family is a Json value and not a string, so that a case can also send the object form
// {"share":null}, which is accepted, or a wrong name, which is not.
Json share_begin_request(Json family = "share") {
    return Json{{"request",
                 {{"version", 1},
                  {"family", family},
                  {"operationId", kId},
                  {"document", {{"kind", "csv"}, {"title", "roster"}}}}}};
}

const Json kPdf = {{"kind", "pdf"}, {"title", "document"}};
constexpr auto Ok = shell::Answer::Kind::Json;
constexpr auto Err = shell::Answer::Kind::Error;

// The table is built on the first call, so kPdf, a namespace-scope object of this file, is
// initialised before its values are copied into the cases.
const std::vector<Case>& cases() {
    // Where a request fails decides the form of its answer. Export version 1 can be read and gets
    // the command's own invalidRequest record, but version 256 fails while the arguments are read
    // and gets an "invalid args" text. A pdf titled roster, an unknown share member and a numeric
    // generation also fail at that earlier stage. A begin whose operationId is "not-an-id" is
    // still answered as unsupported, so the missing presenter is reported without the identifier
    // counting.
    static const std::vector<Case> all = {
        {"export capabilities", "native_export_capabilities", Json::object(), "main", Ok,
         R"({"version":2,"platform":"macos","implemented":false,"supported":false,"hardwareValidated":false,"formats":["pdf","csv"],"maxBytes":33554432,"ttlMs":180000})"},
        {"export capabilities elsewhere", "native_export_capabilities", Json::object(), "other", Err,
         kExportInvalid},
        {"share capabilities", "native_share_capabilities", Json::object(), "main", Ok,
         R"({"version":1,"family":"share","platform":"macos","implemented":false,"supported":false,"hardwareValidated":false,"formats":["pdf","csv"],"maxBytes":33554432,"ttlMs":180000})"},
        {"share capabilities elsewhere", "native_share_capabilities", Json::object(), "other", Err,
         kShareInvalid},

        {"export begin",
         "native_export_begin",
         {{"version", 2}, {"operationId", kId}, {"document", kPdf}},
         "main",
         Err,
         kExportUnsupported},
        {"export begin, title before kind",
         "native_export_begin",
         {{"version", 2}, {"operationId", "not-an-id"}, {"document", {{"title", "report"}, {"kind", "csv"}}}},
         "main",
         Err,
         kExportUnsupported},
        {"export begin version 1",
         "native_export_begin",
         {{"version", 1}, {"operationId", kId}, {"document", kPdf}},
         "main",
         Err,
         kExportInvalid},
        {"export begin elsewhere",
         "native_export_begin",
         {{"version", 2}, {"operationId", kId}, {"document", kPdf}},
         "other",
         Err,
         kExportInvalid},
        {"export begin version 256",
         "native_export_begin",
         {{"version", 256}, {"operationId", kId}, {"document", kPdf}},
         "main",
         Err,
         "\"invalid args `version` for command `native_export_begin`*"},
        {"export begin pdf roster",
         "native_export_begin",
         {{"version", 2}, {"operationId", kId}, {"document", {{"kind", "pdf"}, {"title", "roster"}}}},
         "main",
         Err,
         "\"invalid args `document` for command `native_export_begin`*"},
        {"export begin upper-case kind",
         "native_export_begin",
         {{"version", 2}, {"operationId", kId}, {"document", {{"kind", "PDF"}, {"title", "document"}}}},
         "main",
         Err,
         "\"invalid args `document`*"},
        {"export begin without document",
         "native_export_begin",
         {{"version", 2}, {"operationId", kId}},
         "main",
         Err,
         "\"invalid args `document` for command `native_export_begin`: command native_export_begin missing "
         "required key document\""},

        {"share begin", "native_share_begin", share_begin_request(), "main", Err, kShareUnsupported},
        {"share begin version 2", "native_share_begin",
         with(share_begin_request(), "request", with(share_begin_request()["request"], "version", 2)), "main",
         Err, kShareInvalid},
        {"share begin family export", "native_share_begin", share_begin_request("export"), "main", Err,
         "\"invalid args `request` for command `native_share_begin`*"},
        {"share begin family as unit object", "native_share_begin",
         share_begin_request(Json{{"share", nullptr}}), "main", Err, kShareUnsupported},
        {"share begin extra member", "native_share_begin",
         with(share_begin_request(), "request", with(share_begin_request()["request"], "extra", 1)), "main",
         Err, "\"invalid args `request`*"},
        {"share begin array", "native_share_begin", Json{{"request", Json::array()}}, "main", Err,
         "\"invalid args `request`*"},
        {"share key request with document", "native_share_status", share_request(1, {{"document", kPdf}}),
         "main", Err, "\"invalid args `request`*"},

        {"export prepare", "native_export_prepare", with(export_args(2), "contentBase64", "QQ=="), "main",
         Err, kExportUnsupported},
        {"export prepare version 3", "native_export_prepare", with(export_args(3), "contentBase64", "QQ=="),
         "main", Err, kExportInvalidMayHave},
        {"export prepare elsewhere", "native_export_prepare", with(export_args(2), "contentBase64", "QQ=="),
         "other", Err, kExportInvalid},
        {"share prepare", "native_share_prepare", share_request(1, {{"contentBase64", "QQ=="}}), "main", Err,
         kShareUnsupported},
        {"share prepare version 2", "native_share_prepare", share_request(2, {{"contentBase64", "QQ=="}}),
         "main", Err, kShareInvalid},

        {"export status", "native_export_status", export_args(2), "main", Err, kExportInvalidMayHave},
        {"export status, 32 digits", "native_export_status",
         export_args(2, "0f8fad5bd9cb469fa16570867728950e"), "main", Err, kExportInvalid},
        {"export status, braces", "native_export_status",
         export_args(2, "{0f8fad5b-d9cb-469f-a165-70867728950e}"), "main", Err, kExportInvalid},
        {"share status", "native_share_status", share_request(1), "main", Err, kShareInvalidMayHave},

        {"export present", "native_export_present", with(export_args(2), "ticket", "whatever"), "main", Err,
         kExportUnsupported},
        {"share present", "native_share_present", share_request(1, {{"ticket", kGen}}), "main", Err,
         kShareUnsupported},

        {"export cancel, upper case", "native_export_cancel",
         export_args(2, "0F8FAD5B-D9CB-469F-A165-70867728950E", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"),
         "main", Ok,
         R"({"version":2,"operationId":"0f8fad5b-d9cb-469f-a165-70867728950e","generation":"7c9e6679-7425-40de-944b-e07fc1f90ae7","document":null,"phase":"unknown","ticket":null,"metadata":null,"mayHaveExported":true,"remainingMs":0})"},
        {"export cancel, nil id", "native_export_cancel",
         export_args(2, "00000000-0000-0000-0000-000000000000"), "main", Err, kExportInvalid},
        {"export cancel, 35 characters", "native_export_cancel",
         export_args(2, kId, "7c9e6679-7425-40de-944b-e07fc1f90ae"), "main", Err, kExportInvalid},
        {"export cancel version 1", "native_export_cancel", export_args(1), "main", Err,
         kExportInvalidMayHave},
        {"export cancel, generation as number", "native_export_cancel", with(export_args(2), "generation", 1),
         "main", Err, "\"invalid args `generation` for command `native_export_cancel`*"},
        {"share cancel", "native_share_cancel", share_request(1), "main", Ok,
         R"({"version":1,"family":"share","operationId":"0f8fad5b-d9cb-469f-a165-70867728950e","generation":"7c9e6679-7425-40de-944b-e07fc1f90ae7","document":null,"phase":"unknown","ticket":null,"metadata":null,"mayHaveShared":true,"remainingMs":0})"},
        {"share cancel elsewhere", "native_share_cancel", share_request(1), "other", Err, kShareInvalid},
    };
    return all;
}

// Both tests share one application, which saves a start-up per test but also lets state carry over
// from one to the next. A case that left an operation behind would therefore reach the later ones.
class ExportCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        app_ = new HeadlessApp();
        // The lambda captures nothing because app_ is static. The window must be open before the
        // first case marked "other" calls from it.
        app_->on_main([] { app_->backend().open_window("other"); });
    }
    static void TearDownTestSuite() {
        delete app_;
        // Cleared so that no dangling pointer remains once the suite has ended.
        app_ = nullptr;
    }
    static HeadlessApp* app_;
};
HeadlessApp* ExportCommands::app_ = nullptr;

TEST_F(ExportCommands, AnswerThisBuildsRecordsAndRefusals) {
    for (const auto& c : cases()) {
        // Names the case in failure output. The checks below do not stop the test, so one wrong
        // answer does not hide the cases after it.
        SCOPED_TRACE(c.name);
        const auto answer = app_->call(c.command, c.args, c.window);
        EXPECT_EQ(answer.kind, c.kind);
        // The emptiness check has to come first, since back() on an empty string is undefined.
        if (!c.expected.empty() && c.expected.back() == '*') {
            // One is subtracted to leave the star out of the comparison. An answer shorter than
            // the prefix gives a shorter substring and fails; it does not throw. Prefixes are used
            // where the text goes on with a reader's detail that is not pinned here.
            EXPECT_EQ(answer.json.substr(0, c.expected.size() - 1),
                      c.expected.substr(0, c.expected.size() - 1))
                << answer.json;
        } else {
            // Compared as text and not as parsed JSON, so the order of members and the spelling of
            // null are part of what is checked.
            EXPECT_EQ(answer.json, c.expected);
        }
    }
}

// In the default order this runs after the table, so it also shows that none of the refused begins
// left a current operation behind.
TEST_F(ExportCommands, TheBrokerStartsWithNothingInstalledOrEnabled) {
    const auto& record = app_->app()->state<core::NativeExportBroker>()->record;
    // Stops here if the record is missing, because the lines below go through it.
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->presenter);
    EXPECT_FALSE(record->current_operation);
    // Both platform hooks answer a false value: there is no clock reading and no export service
    // that is ready.
    EXPECT_FALSE(record->platform->monotonic_now_ns());
    EXPECT_FALSE(record->platform->export_service_ready());
    // The pair of flags is reached through a pointer, which must be set before either flag can be
    // loaded.
    ASSERT_TRUE(record->flags);
    EXPECT_FALSE(record->flags->first.load());
    EXPECT_FALSE(record->flags->second.load());
    EXPECT_EQ(record->format_support, core::native_export::FormatSupport::none);
    EXPECT_FALSE(record->export_enabled);
    EXPECT_FALSE(record->share_enabled);
}

}  // namespace
}  // namespace quillora::testing
