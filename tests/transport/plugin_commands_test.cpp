// The plugin's commands on the headless shell where no transfer starts: the caller check, the
// request ids and reservations, ages on a clock the test moves, and the argument reader.
#include <gtest/gtest.h>

#include "plugins/system_http/registry.h"
#include "tests/fakes/fake_clock.h"
#include "tests/transport/plugin_app.h"
#include "tests/transport/transport_fixture.h"

namespace quillora::testing {
namespace {

const Json kInvalid = Json{{"err", "SYSTEM_HTTP_INVALID_REQUEST"}};
const Json kCancelled = Json{{"err", "SYSTEM_HTTP_CANCELLED"}};
const Json kTimedOut = Json{{"err", "SYSTEM_HTTP_TIMEOUT"}};
// Success without a value: the commands that return nothing answer null.
const Json kNull = Json{{"ok", nullptr}};

std::string new_id() {
    static std::atomic<int> n{1};
    char buf[40];
    // Padding to 12 digits keeps the UUID shape, so counter 7 ends in 000000000007. The text is 36
    // characters, which fits the buffer with its terminator.
    std::snprintf(buf, sizeof buf, "9b2d6c1e-7a4f-4c3b-8e5d-%012d", n++);
    return buf;
}

// Builds a request that passes the argument reader and leaves out bodyBase64. Tests change one
// part of it at a time to reach a given refusal.
Json request_for(const std::string& id, std::string method = "GET", std::uint64_t timeout = 5000) {
    return Json{{"id", id},
                {"url", std::string(QUILLORA_API_ORIGIN) + "/api/x"},
                {"method", method},
                {"headers", Json::array()},
                {"timeoutMs", timeout}};
}

class PluginCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Any transfer that did start would only reach a closed loopback port.
        transport::testing::route_to_loopback(9, "/nonexistent");
    }
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    PluginApp app_{clock_};
    auto& registry() { return plugins::system_http::SystemHttpRegistry::global(); }
};

TEST_F(PluginCommands, EveryCommandRefusesAWindowOtherThanMain) {
    const auto id = new_id();
    // The size is compared at the end because a refused prepare must not leave a reservation
    // behind.
    const auto before = registry().size();
    EXPECT_EQ(app_.call("prepare", {{"id", id}}, "other"), kInvalid);
    EXPECT_EQ(app_.call("fetch", {{"request", request_for(id)}}, "other"), kInvalid);
    EXPECT_EQ(
        app_.call("stream", {{"request", request_for(id)}, {"onEvent", PluginApp::channel_arg(1)}}, "other"),
        kInvalid);
    EXPECT_EQ(app_.call("cancel", {{"id", id}}, "other"), kInvalid);
    EXPECT_EQ(registry().size(), before);
}

TEST_F(PluginCommands, AnUnknownEditionIsRefused) {
    PluginApp other(clock_, "com.ombrel.quillora.admin");
    EXPECT_EQ(other.call("prepare", {{"id", new_id()}}), kInvalid);
    EXPECT_EQ(other.call("cancel", {{"id", new_id()}}), kInvalid);
}

TEST_F(PluginCommands, AnIdIsPreparedOnceUntilItsReservationGoesStale) {
    const auto id = new_id();
    EXPECT_EQ(app_.call("prepare", {{"id", id}}), kNull);
    EXPECT_EQ(app_.call("prepare", {{"id", id}}), kInvalid);
    // Exactly 15 seconds is already stale, so the same id can be prepared again; the fake clock
    // makes that boundary exact.
    clock_->advance(std::chrono::seconds(15));
    EXPECT_EQ(app_.call("prepare", {{"id", id}}), kNull);
    EXPECT_EQ(app_.call("cancel", {{"id", id}}), kNull);
    EXPECT_EQ(app_.call("prepare", {{"id", "not-a-uuid"}}), kInvalid);
    EXPECT_EQ(app_.call("prepare", {{"id", "00000000-0000-0000-0000-000000000000"}}), kInvalid);
}

TEST_F(PluginCommands, FetchWithoutAPreparedIdIsCancelled) {
    const auto id = new_id();
    EXPECT_EQ(app_.call("fetch", {{"request", request_for(id)}}), kCancelled);
    EXPECT_EQ(app_.call("prepare", {{"id", id}}), kNull);
    EXPECT_EQ(app_.call("cancel", {{"id", id}}), kNull);
    // A cancelled id gets the same answer as one that was never prepared, since both have no
    // entry.
    EXPECT_EQ(app_.call("fetch", {{"request", request_for(id)}}), kCancelled);
    EXPECT_EQ(app_.call("cancel", {{"id", id}}), kNull);  // cancelled already: still null
    EXPECT_EQ(app_.call("cancel", {{"id", "nope"}}), kInvalid);
}

TEST_F(PluginCommands, ARequestThatFailsValidationRemovesItsPreparedEntry) {
    const auto id = new_id();
    EXPECT_EQ(app_.call("prepare", {{"id", id}}), kNull);
    // The lower-case method fails validation. The next fetch is well formed, so its CANCELLED
    // answer shows that the failed one used up the reservation.
    EXPECT_EQ(app_.call("fetch", {{"request", request_for(id, "get")}}), kInvalid);
    EXPECT_EQ(app_.call("fetch", {{"request", request_for(id)}}), kCancelled);
    const auto id2 = new_id();
    EXPECT_EQ(app_.call("prepare", {{"id", id2}}), kNull);
    EXPECT_EQ(app_.call("fetch", {{"request", request_for(id2, "GET", 0)}}), kInvalid);
    EXPECT_EQ(app_.call("fetch", {{"request", request_for(id2)}}), kCancelled);
}

TEST_F(PluginCommands, TimeLeftIsCountedFromPrepare) {
    struct Case {
        const char* command;
        std::uint64_t timeout;
        int seconds_later;
    };
    // In the first case 15,000 ms have passed after 15 s and nothing is left; in the second, 6 s
    // exceed 5,000 ms. The stream case times out after 16 s although 74 s of its own timeout
    // remain, so the requested timeout alone does not decide.
    for (const Case c : {Case{"fetch", 15000, 15}, Case{"fetch", 5000, 6}, Case{"stream", 90000, 16}}) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.timeout));
        const auto id = new_id();
        EXPECT_EQ(app_.call("prepare", {{"id", id}}), kNull);
        clock_->advance(std::chrono::seconds(c.seconds_later));
        Json args = {{"request", request_for(id, "GET", c.timeout)}};
        if (std::string(c.command) == "stream") args["onEvent"] = PluginApp::channel_arg(99);
        EXPECT_EQ(app_.call(c.command, args), kTimedOut);
        EXPECT_EQ(app_.call(c.command, args), kCancelled);  // the entry went with the time-out
    }
}

TEST_F(PluginCommands, TheArgumentReaderRefusesMalformedRequestsBeforeAnyStep) {
    const auto id = new_id();
    EXPECT_EQ(app_.call("prepare", {{"id", id}}), kNull);
    // Replaces or adds one member of an otherwise valid request, so a refusal can only come from
    // that member.
    auto with = [&](const char* key, Json value) {
        Json r = request_for(id);
        r[key] = std::move(value);
        return Json{{"request", r}};
    };
    // 15000.0 is refused although it is a whole number, because the reader goes by the JSON type.
    // Header entries must be pairs, so one or three strings fail.
    for (const Json& args :
         {with("body", "x"), with("timeoutMs", 15000.0), with("timeoutMs", "15000"), with("timeoutMs", -1),
          with("headers", Json::array({Json::array({"A"})})),
          with("headers", Json::array({Json::array({"A", "b", "c"})})), with("bodyBase64", 1),
          Json{{"request", Json::array({id, "u", "GET"})}}, Json::object()}) {
        SCOPED_TRACE(args.dump());
        const Json answer = app_.call("fetch", args);
        ASSERT_TRUE(answer.contains("err"));
        // Only part of the message is matched, which ties the refusal to the argument reader and
        // not to a later SYSTEM_HTTP code.
        EXPECT_NE(answer["err"].get<std::string>().find("invalid args `request`"), std::string::npos);
    }
    // None of them touched the prepared entry; an array of the six values reads like the object.
    const Json as_array =
        Json::array({id, std::string(QUILLORA_API_ORIGIN) + "/api/x", "get", Json::array(), nullptr, 5000});
    // The array carries the method "get", so it gets through the reader and then fails validation,
    // which removes the entry. The fetch after it is therefore CANCELLED.
    EXPECT_EQ(app_.call("fetch", {{"request", as_array}}), kInvalid);
    EXPECT_EQ(app_.call("fetch", {{"request", request_for(id)}}), kCancelled);
}

TEST_F(PluginCommands, OtherCommandNamesAreNotThePlugins) {
    // PluginApp grants "get" along with the real commands, so this answer comes from the missing
    // command and not from a missing permission.
    const Json answer = app_.call("get", Json::object());
    EXPECT_EQ(answer, Json({{"err", "Command plugin:system-http|get not found"}}));
}

}  // namespace
}  // namespace quillora::testing
