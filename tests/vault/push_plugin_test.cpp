// The push bridge: this platform's answers, the window check, the argument readers and the gate.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/vault/bridge_run.h"
#include "tests/vault/plugin_fixture.h"

namespace quillora::testing {
namespace {

// Sends push commands through the fixture's app and pins down what comes back on a platform
// without push support. push() gives the parsed answer, while call() is used where the exact JSON
// text matters. Together the tests fix the order of checks: unknown names are turned away, then
// arguments are read, then the window label is compared, and only then does a command answer. The
// last test sends its requests through run_bridge instead of the fixture.
constexpr const char* kWindowRefusal = "Push is unavailable to this window";

class PushTest : public PluginFixture {
  protected:
    void SetUp() override { start(); }
    Json push(const std::string& command, std::string args = "{}", const std::string& window = "main") {
        return outcome(call("quillora-push", command, std::move(args), window));
    }
    // Only the start of the message is compared, so the wording after the argument's name may
    // change. The contains() test comes first because indexing a const JSON object by a missing
    // key is undefined.
    static bool is_argument_error(const Json& answer, const char* key) {
        return answer.contains("err") && answer["err"].is_string() &&
               answer["err"].get<std::string>().starts_with(std::string("invalid args `") + key + "`");
    }
};

TEST_F(PushTest, TokenAndStatusAnswerUnsupportedWithoutATokenMember) {
    EXPECT_EQ(call("quillora-push", "get_token").json, R"({"status":"unsupported"})");
    EXPECT_EQ(call("quillora-push", "status").json, R"({"status":"unsupported"})");
    EXPECT_EQ(push("set_enabled", R"({"enabled":false})"), (Json{{"ok", nullptr}}));
    // No subscription was made, yet unsubscribing succeeds. The two ids are the ends of the
    // unsigned 64-bit range, 0 and 2^64 - 1, so a signed or narrower reader would fail here.
    EXPECT_EQ(push("unsubscribe", R"({"channelId":0})"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(push("unsubscribe", R"({"channelId":18446744073709551615})"), (Json{{"ok", nullptr}}));
}

TEST_F(PushTest, EveryCommandRefusesWindowsOtherThanMain) {
    // The arguments are all well formed, so the window is the one thing left to refuse. "Main" is
    // open and granted, and differs from "main" only in case, so the label comparison must be
    // case-sensitive.
    const std::vector<std::pair<const char*, const char*>> calls = {
        {"get_token", "{}"},
        {"status", "{}"},
        {"set_enabled", R"({"enabled":true})"},
        {"subscribe", R"({"onEvent":"__CHANNEL__:7"})"},
        {"unsubscribe", R"({"channelId":1})"},
    };
    for (const auto& [command, args] : calls)
        EXPECT_EQ(push(command, args, "Main"), (Json{{"err", kWindowRefusal}})) << command;
}

TEST_F(PushTest, ArgumentErrorsComeFromTheShellAndWinOverTheWindowCheck) {
    // Both windows must get the same argument error. If the window were checked first, the "Main"
    // round would answer with the window refusal instead.
    for (const char* window : {"main", "Main"}) {
        EXPECT_TRUE(is_argument_error(push("set_enabled", "{}", window), "enabled"));
        EXPECT_TRUE(is_argument_error(push("set_enabled", R"({"enabled":"true"})", window), "enabled"));
        EXPECT_TRUE(is_argument_error(push("subscribe", R"({"onEvent":5})", window), "onEvent"));
        // Each value is valid JSON but not an unsigned integer: a negative number, a fraction, a
        // quoted digit and null.
        for (const char* id : {"-1", "1.5", "\"1\"", "null"})
            EXPECT_TRUE(is_argument_error(
                push("unsubscribe", std::string(R"({"channelId":)") + id + "}", window), "channelId"))
                << id;
    }
}

TEST_F(PushTest, SubscribeAnswersNullAndNeverSendsOnTheChannel) {
    // Atomic because the observer may run on the loop's thread while the test thread reads the
    // count.
    std::atomic<int> messages = 0;
    backend_->set_channel_observer(
        [&](const std::string&, std::uint64_t, const std::string&) { ++messages; });
    EXPECT_EQ(push("subscribe", R"({"onEvent":"__CHANNEL__:3"})"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(push("status"), (Json{{"ok", {{"status", "unsupported"}}}}));  // a later turn of the loop
    EXPECT_EQ(messages.load(), 0);
}

TEST_F(PushTest, NamesOutsideTheFiveAreRefusedByTheGate) {
    // The fixture grants these names, so the refusal comes from the plugin. A changed capital or a
    // trailing space is enough to miss a command.
    for (const char* name : {"Get_token", "status ", "register"})
        EXPECT_EQ(push(name), (Json{{"err", "Unsupported push command"}})) << name;
}

TEST_F(PushTest, SetupRegistersOneMarker) {
    const auto first = app_->handle()->state<plugins::PushPluginState>();
    ASSERT_TRUE(first);
    // A second setup must succeed and leave the first state in place, since replacing it would
    // drop what earlier holders refer to.
    ASSERT_TRUE(plugins::setup_push_state(app_->handle()));
    EXPECT_EQ(app_->handle()->state<plugins::PushPluginState>(), first);
}

// The same answers through the whole native side, as the page sees them.
TEST(PushThroughBridge, AnswersAsThePageSeesThem) {
    const auto answers = run_bridge({
        R"({"cmd":"plugin:quillora-push|get_token","args":{}})",
        R"({"cmd":"plugin:quillora-push|subscribe","args":{"onEvent":"$channel"}})",
        R"({"cmd":"plugin:quillora-push|set_enabled","args":{"enabled":"yes"}})",
        R"({"cmd":"plugin:quillora-push|status","args":{}})",
    });
    // An assertion that ends the test here keeps the indexing below within range.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], (Json{{"ok", {{"status", "unsupported"}}}}));
    EXPECT_EQ(answers[1], (Json{{"ok", nullptr}}));
    EXPECT_TRUE(answers[2]["err"].get<std::string>().starts_with("invalid args `enabled`"));
    EXPECT_EQ(answers[3], (Json{{"ok", {{"status", "unsupported"}}}}));
}

}  // namespace
}  // namespace quillora::testing
