/*
 * Exercises the shell's core from the byte encoding of its keys up to whole calls through a
 * running application. The first tests use single parts such as the state registry and the
 * resolver on their own. The fixture tests build an App on a headless backend, run its loop on a
 * second thread and send requests from the test's thread, blocking until each answer comes back. A
 * request passes the key, origin, window and argument checks before it is routed to a plugin or to
 * the application's handler.
 */
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <set>
#include <thread>

#include "shell/app.h"
#include "shell/channel.h"
#include "shell/headless/headless_backend.h"
#include "shell/readers.h"
#include "shell/z85.h"

namespace quillora::shell {
namespace {

TEST(Z85, MatchesTheReferenceVectorAndRoundTrips) {
    const std::array<std::uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello).value(), "HelloWorld");
    EXPECT_EQ(z85_decode("HelloWorld").value(), std::vector<std::uint8_t>(hello.begin(), hello.end()));
    // Encoding works on groups of four bytes, so three bytes give no value. Decoding likewise
    // refuses a character outside the alphabet, such as the tilde below.
    EXPECT_FALSE(z85_encode(std::array<std::uint8_t, 3>{}).has_value());
    EXPECT_FALSE(z85_decode("Hello~orld").has_value());
    EXPECT_FALSE(z85_decode("%%%%%").has_value());  // above 2^32
}

TEST(Builder, MakesAFreshTwentyCharacterKeyPerLaunch) {
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        Builder b;
        ASSERT_EQ(b.invoke_key().size(), 20u);
        // Z85 writes four bytes as five characters, so a key of 20 characters carries 16 bytes.
        ASSERT_EQ(z85_decode(b.invoke_key())->size(), 16u);
        keys.insert(b.invoke_key());
    }
    // The set drops duplicates, so eight entries mean that no two builders shared a key.
    EXPECT_EQ(keys.size(), 8u);
}

struct Marker {};

TEST(StateRegistryDeathTest, SecondRegistrationOfATypeIsFatalAndNamesIt) {
    // The statement runs in a child process, so the abort does not end the test run. The pattern
    // requires the type's name in the fatal message.
    EXPECT_DEATH(
        {
            StateRegistry r;
            r.manage(std::make_shared<Marker>());
            r.manage(std::make_shared<Marker>());
        },
        "Marker");
}

TEST(StateRegistry, LooksUpByType) {
    StateRegistry r;
    auto m = std::make_shared<Marker>();
    r.manage(m);
    r.manage(std::make_shared<int>(3));
    EXPECT_EQ(r.get<Marker>(), m);
    EXPECT_EQ(*r.get<int>(), 3);
    EXPECT_EQ(r.get<double>(), nullptr);
    // The failed lookup of double adds no entry, so only the two registered objects are counted.
    EXPECT_EQ(r.order().size(), 2u);
}

TEST(Resolver, AnswersOnceAndReportsADroppedCall) {
    std::vector<Answer> answers;
    {
        Resolver r([&](Answer a) { answers.push_back(std::move(a)); });
        Resolver copy = r;
        // Copies share one answer: this first call wins, and both the copy's rejection and the
        // later bytes are dropped without an error.
        r.resolve(Json{{"a", 1}});
        copy.reject(Json("late"));
        r.resolve_bytes({1, 2});
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].json, R"({"a":1})");

    answers.clear();
    {
        Resolver r([&](Answer a) { answers.push_back(std::move(a)); });
    }
    // Leaving the block destroyed the only resolver with the call unanswered, and that alone must
    // produce an error, or the page would wait forever.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, Answer::Kind::Error);
}

// A small application on the headless backend, its loop on a thread of its own.
class ShellFixture : public ::testing::Test {
  protected:
    void start(Builder builder, GeneratedContext ctx = {}) {
        auto backend = std::make_unique<headless::HeadlessBackend>();
        // The test's thread builds the app and another one runs its loop, which the backend
        // refuses unless told otherwise, as the last test here shows.
        backend->allow_any_thread();
        // Ownership moves into the app below, so this raw pointer is usable only while app_ lives.
        backend_ = backend.get();
        if (ctx.config.windows.empty()) ctx.config.windows.push_back(WindowConfig{});
        auto app = std::move(builder).build(std::move(backend), std::move(ctx));
        ASSERT_TRUE(app) << app.error();
        app_.emplace(std::move(*app));
        std::promise<void> ready;
        loop_ = std::thread([&] {
            // The task is queued before run() and executes once the loop turns, so start() returns
            // with the loop already running. The wait also keeps the local promise alive until the
            // task has used it.
            backend_->post_main([&] { ready.set_value(); });
            app_->run();
        });
        ready.get_future().wait();
    }
    void TearDown() override {
        // The pointer is null when a test did not call start(). Otherwise the loop must end and be
        // joined here, because destroying a joinable std::thread terminates the process.
        if (backend_) {
            backend_->exit(0);
            loop_.join();
        }
    }
    // Blocks until the answer callback has run. The promise lives on this stack frame, and a
    // second answer would make set_value throw.
    Answer send(IpcRequest r) {
        std::promise<Answer> p;
        backend_->invoke(std::move(r), [&](Answer a) { p.set_value(std::move(a)); });
        return p.get_future().get();
    }
    // Builds a request that passes the checks before routing, so a test can spoil one field and
    // know which check refused it.
    IpcRequest request(std::string cmd, std::string args = "{}") {
        IpcRequest r;
        r.key = backend_->invoke_key();
        r.window_label = "main";
        r.origin = "app";
        r.command = std::move(cmd);
        r.args = std::move(args);
        return r;
    }
    // Only for answers that hold a JSON string, since get throws on any other type; other results
    // are compared through json directly.
    static std::string text(const Answer& a) { return Json::parse(a.json).get<std::string>(); }

    headless::HeadlessBackend* backend_ = nullptr;
    std::optional<App> app_;
    std::thread loop_;
};

TEST_F(ShellFixture, RefusesWrongKeyForeignOriginUnknownWindowAndMalformedArgsBeforeAnyHandler) {
    int reached = 0;
    Builder b;
    b.invoke_handler([&](Invoke call) {
        ++reached;
        call.resolver.resolve(true);
        return true;
    });
    start(std::move(b));

    auto wrong_key = request("native_x");
    wrong_key.key = std::string(20, 'a');
    EXPECT_EQ(text(send(wrong_key)), kInvalidKey);
    auto short_key = request("native_x");
    short_key.key = "";
    EXPECT_EQ(text(send(short_key)), kInvalidKey);
    auto foreign = request("native_x");
    foreign.origin = "https://evil.example";
    EXPECT_EQ(text(send(foreign)), kForeignOrigin);
    auto window = request("native_x");
    window.window_label = "ghost";
    EXPECT_EQ(text(send(window)), kUnknownWindow);
    EXPECT_EQ(text(send(request("native_x", "{not json"))), kMalformedArgs);
    EXPECT_EQ(text(send(request("native_x", std::string(100'000, '[') + std::string(100'000, ']')))),
              kMalformedArgs);
    EXPECT_EQ(reached, 0);

    // An untouched request gets through, which shows that the count of zero came from the refusals
    // and not from a handler that was never connected.
    EXPECT_EQ(send(request("native_x")).json, "true");
    EXPECT_EQ(reached, 1);
}

TEST_F(ShellFixture, RoutesPluginCallsThroughTheCheck) {
    std::vector<std::string> seen;
    Builder b;
    auto handler = [&](Invoke call) {
        seen.push_back(call.message.command);
        // Returning false without answering tells the shell the command is unknown, and the caller
        // then gets the "not found" text.
        if (call.message.command == "unhandled") return false;
        call.resolver.resolve(call.acl.has_value());
        return true;
    };
    b.plugin(Plugin{"p", std::nullopt, handler, {}});
    GeneratedContext ctx;
    ResolvedGrant g;
    g.windows.push_back(*LabelPattern::compile("main"));
    // The ghost plugin is granted but not registered, so its call passes the check and fails as
    // not found, while the ungranted "denied" command is refused by the ACL.
    for (auto c : {"plugin:p|ok", "plugin:p|unhandled", "plugin:p|", "plugin:ghost|x"})
        ctx.grants.allowed[c].push_back(g);
    start(std::move(b), std::move(ctx));

    EXPECT_EQ(send(request("plugin:p|ok")).json, "true");
    EXPECT_EQ(text(send(request("plugin:p|unhandled"))), "Command plugin:p|unhandled not found");
    EXPECT_EQ(send(request("plugin:p|")).json, "true");  // an empty command name still reaches the plugin
    EXPECT_EQ(text(send(request("plugin:p|denied"))), "Command plugin:p|denied not allowed by ACL");
    EXPECT_EQ(text(send(request("plugin:ghost|x"))), "Command plugin:ghost|x not found");
    EXPECT_EQ(text(send(request("plugin:p"))), "Command plugin:p not found");
    EXPECT_EQ(text(send(request("native_x"))), "Command native_x not found");
    // The handler receives the bare command without its "plugin:p|" prefix, and the denied call
    // did not reach it.
    EXPECT_EQ(seen, (std::vector<std::string>{"ok", "unhandled", ""}));
}

TEST_F(ShellFixture, NoExceptionCrossesThePageBoundary) {
    Builder b;
    b.invoke_handler([](Invoke) -> bool { throw std::runtime_error("boom"); });
    start(std::move(b));
    const Answer a = send(request("native_x"));
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_NE(text(a).find("boom"), std::string::npos);
}

TEST_F(ShellFixture, ChannelMessagesArriveInOrder) {
    std::vector<std::string> got;
    std::promise<void> all;
    Builder b;
    b.invoke_handler([](Invoke call) {
        auto ch = read_channel(call.message, "onEvent");
        // Returning true means the call was handled, even when the answer is a rejection.
        if (!ch) {
            call.resolver.reject(ch.error());
            return true;
        }
        // From a worker thread, as transport callbacks would.
        std::thread([ch = *ch] {
            for (int i = 0; i < 100; ++i) ch.send(Json{{"i", i}});
        }).join();
        call.resolver.resolve(nullptr);
        return true;
    });
    start(std::move(b));
    // The observer has to be in place before the call is sent, since the handler sends all its
    // messages before it resolves.
    backend_->set_channel_observer([&](const std::string&, std::uint64_t id, const std::string& json) {
        EXPECT_EQ(id, 5u);
        got.push_back(json);
        if (got.size() == 100) all.set_value();
    });
    EXPECT_EQ(send(request("native_x", R"({"onEvent":"__CHANNEL__:5"})")).json, "null");
    // The answer may arrive before the last message has been observed, so the vector is read only
    // after the hundredth one has set the promise.
    all.get_future().wait();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], (Json{{"i", i}}.dump()));
}

TEST_F(ShellFixture, SetupHooksRunInOrderAndAFailingOneFailsTheBuild) {
    std::vector<std::string> order;
    Builder b;
    for (auto name : {"one", "two", "three"}) {
        b.plugin(Plugin{name, std::nullopt, {}, [&order, name](const AppHandle&, const Json* settings) {
                            // The context carries no settings for these plugins, so each hook is
                            // given a null pointer.
                            EXPECT_EQ(settings, nullptr);
                            order.push_back(name);
                            return std::expected<void, std::string>{};
                        }});
    }
    start(std::move(b));
    const std::vector<std::string> expected = {"one", "two", "three"};
    EXPECT_EQ(order, expected);

    Builder failing;
    failing.plugin(Plugin{"bad", std::nullopt, {}, [](const AppHandle&, const Json*) {
                              return std::expected<void, std::string>(std::unexpected("no"));
                          }});
    // This second backend is kept out of backend_, so TearDown still stops the app started above.
    // The hook's error text must survive into the build error.
    auto backend = std::make_unique<headless::HeadlessBackend>();
    backend->allow_any_thread();
    auto app = std::move(failing).build(std::move(backend), {});
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().find("no"), std::string::npos);
}

TEST(ShellDeathTest, EventLoopOffTheMainThreadIsFatal) {
    EXPECT_DEATH(
        {
            std::thread([] {
                // Here allow_any_thread is not called, so building on a thread other than the main
                // one must abort.
                Builder b;
                (void)std::move(b).build(std::make_unique<headless::HeadlessBackend>(), {});
            }).join();
        },
        "main thread");
}

}  // namespace
}  // namespace quillora::shell
