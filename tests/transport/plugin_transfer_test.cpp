// The "system-http" plugin end to end on the headless shell, against a loopback HTTPS server:
// prepare and fetch, stream with its channel events, cancel, and a server that never answers.
#include <gtest/gtest.h>

#include <thread>

#include "platform/base64.h"
#include "plugins/system_http/registry.h"
#include "tests/fakes/fake_clock.h"
#include "tests/transport/plugin_app.h"
#include "tests/transport/transport_fixture.h"

namespace quillora::testing {
namespace {

// The static atomic counter gives each call in the process its own id, whichever thread or test
// asks. The number is padded to twelve digits, so the first call returns
// "4c1d2e3f-5a6b-4c7d-9e8f-000000000001": 36 characters, which fit the buffer with the terminator.
std::string new_id() {
    static std::atomic<int> n{1};
    char buf[40];
    std::snprintf(buf, sizeof buf, "4c1d2e3f-5a6b-4c7d-9e8f-%012d", n++);
    return buf;
}

Json request_for(const std::string& id, const std::string& path, std::uint64_t timeout = 5000,
                 Json headers = Json::array()) {
    return Json{{"id", id},
                {"url", std::string(QUILLORA_API_ORIGIN) + path},
                {"method", "GET"},
                {"headers", std::move(headers)},
                {"timeoutMs", timeout}};
}

// A failed decode gives "<bad>" so that it can't pass for an empty body in a comparison.
std::string decode(const Json& base64) {
    auto bytes = platform::base64_decode(base64.get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<bad>";
}

class PluginTransfers : public ::testing::Test {
  protected:
    // Runs before each test, since a proxy set in the environment could draw the requests away
    // from the loopback server.
    void SetUp() override { clear_proxy_environment(); }
    // The server has to exist first: its port and CA file are what the routing needs to send calls
    // for the API origin to it. Call this before a test starts a request.
    void serve(Handler handler) {
        server_ = std::make_unique<HttpsServer>(std::move(handler));
        transport::testing::route_to_loopback(server_->port(), server_->ca_file());
    }
    std::shared_ptr<platform::Clock> clock_ = platform::steady_clock();
    std::unique_ptr<HttpsServer> server_;
};

TEST_F(PluginTransfers, PrepareThenFetchAnswersTheResponse) {
    serve([](ServerConnection& c) {
        c.respond(200, {{"Content-Type", "application/json"}}, R"({"lessons":[]})");
    });
    PluginApp app(clock_);
    const auto id = new_id();
    ASSERT_EQ(app.call("prepare", {{"id", id}}), Json({{"ok", nullptr}}));
    const Json answer = app.call(
        "fetch", {{"request", request_for(id, "/api/lessons", 5000,
                                          Json::array({Json::array({"Accept", "application/json"})}))}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const Json& r = answer["ok"];
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["url"], std::string(QUILLORA_API_ORIGIN) + "/api/lessons");
    EXPECT_EQ(decode(r["bodyBase64"]), R"({"lessons":[]})");
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // The comparison depends on order. A Json type that sorted its keys would put "bodyBase64"
    // first and fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "statusText", "url", "headers", "bodyBase64"}));
    // The fetch's entry is gone: the id may be prepared again.
    EXPECT_EQ(app.call("prepare", {{"id", id}}), Json({{"ok", nullptr}}));
    // Cancel also answers ok for an id that is prepared but has no fetch running. Neither this nor
    // the second prepare reaches the server, so one request is still all it has seen.
    EXPECT_EQ(app.call("cancel", {{"id", id}}), Json({{"ok", nullptr}}));
    const auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(*seen[0].header("Accept"), "application/json");
}

TEST_F(PluginTransfers, StreamAnswersTheHeadAndSendsChunksThenEnd) {
    serve([](ServerConnection& c) {
        if (!c.start_chunked(200, {{"Content-Type", "text/plain"}})) return;
        for (int i = 0; i < 3; ++i) c.chunk("part" + std::to_string(i));
        c.end_chunked();
    });
    PluginApp app(clock_);
    const auto id = new_id();
    ASSERT_EQ(app.call("prepare", {{"id", id}}), Json({{"ok", nullptr}}));
    // The number given to channel_arg must be the one read back through channel() below, or the
    // events are looked up in the wrong place.
    const Json answer = app.call(
        "stream", {{"request", request_for(id, "/api/feed")}, {"onEvent", PluginApp::channel_arg(5)}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["status"], 200);
    // One member fewer than the fetch answer's five: the body is not here but comes through the
    // channel.
    EXPECT_EQ(answer["ok"].size(), 4u);
    const auto events = app.channel(5);
    ASSERT_FALSE(events.empty());
    std::string body;
    // Stops before the last event, which must be the end. Writing i + 1 < size() instead of i <
    // size() - 1 keeps an empty list from wrapping the unsigned count. Chunks are joined before
    // comparing, so the test doesn't rely on how the pieces were split.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i]["type"], "chunk");
        body += decode(events[i]["dataBase64"]);
    }
    EXPECT_EQ(body, "part0part1part2");
    EXPECT_EQ(events.back(), Json({{"type", "end"}}));
}

TEST_F(PluginTransfers, CancelOfAStreamSendsOneErrorEventAndNothingAfter) {
    serve([](ServerConnection& c) {
        if (!c.start_chunked(200, {})) return;
        // Ends as soon as a chunk can't be sent, and after about two seconds (200 times 10 ms) in
        // any case, so the handler can't hold up the server for good.
        for (int i = 0; i < 200 && c.chunk("tick"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    PluginApp app(clock_);
    const auto id = new_id();
    ASSERT_EQ(app.call("prepare", {{"id", id}}), Json({{"ok", nullptr}}));
    const Json answer = app.call(
        "stream", {{"request", request_for(id, "/api/feed")}, {"onEvent", PluginApp::channel_arg(6)}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(app.call("cancel", {{"id", id}}), Json({{"ok", nullptr}}));
    // Leaves time for a stray event to arrive; without this wait the check that the error is last
    // would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto events = app.channel(6);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Json({{"type", "error"}, {"code", "SYSTEM_HTTP_CANCELLED"}}));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Json& e) { return e["type"] != "chunk"; }),
              1);
}

TEST_F(PluginTransfers, ASecondFetchUnderARunningIdCancelsTheFirst) {
    serve([](ServerConnection& c) {
        if (!c.start_chunked(200, {})) return;
        for (int i = 0; i < 200 && c.chunk("."); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    PluginApp app(clock_);
    const auto id = new_id();
    ASSERT_EQ(app.call("prepare", {{"id", id}}), Json({{"ok", nullptr}}));
    // A buffered fetch answers only once the body is complete, so it runs asynchronously while the
    // second call is made.
    auto first = app.call_async("fetch", {{"request", request_for(id, "/api/slow")}});
    // Running once its request has reached the server.
    for (int i = 0; i < 1000 && server_->requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The second call is refused itself and also ends the first, whose pending answer turns into a
    // cancel.
    EXPECT_EQ(app.call("fetch", {{"request", request_for(id, "/api/slow")}}),
              Json({{"err", "SYSTEM_HTTP_INVALID_REQUEST"}}));
    EXPECT_EQ(first.get(), Json({{"err", "SYSTEM_HTTP_CANCELLED"}}));
}

TEST_F(PluginTransfers, AServerThatNeverAnswersEndsAtTheCommandsDeadline) {
    // Shared with the handler by value, so the flag stays alive even if the handler is still
    // looping when the test body returns.
    auto release = std::make_shared<std::atomic<bool>>(false);
    serve([release](ServerConnection&) {
        // Holds the connection without a word until the test is over (bounded).
        for (int i = 0; i < 300 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto fake = std::make_shared<FakeClock>();
    PluginApp app(fake);
    const auto id = new_id();
    ASSERT_EQ(app.call("prepare", {{"id", id}}), Json({{"ok", nullptr}}));
    auto pending = app.call_async("fetch", {{"request", request_for(id, "/api/hang", 10000)}});
    while (fake->sleepers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above makes sure the command is already sleeping on the fake clock; time moved
    // before that might not count towards its deadline. Ten seconds equals the request's 10000 ms,
    // and none of it passes in real time.
    fake->advance(std::chrono::seconds(10));
    EXPECT_EQ(pending.get(), Json({{"err", "SYSTEM_HTTP_TIMEOUT"}}));
    // The timed-out fetch used up its entry. Without a new prepare the same id answers as
    // cancelled, not as timed out.
    EXPECT_EQ(app.call("fetch", {{"request", request_for(id, "/api/hang")}}),
              Json({{"err", "SYSTEM_HTTP_CANCELLED"}}));
    *release = true;
}

}  // namespace
}  // namespace quillora::testing
