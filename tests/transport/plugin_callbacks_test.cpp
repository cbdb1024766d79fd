// The plugin's registry callbacks fed by hand, as a misbehaving transport could feed them, and the
// records it reads from the transport.
#include <gtest/gtest.h>

#include <thread>

#include "platform/base64.h"
#include "plugins/system_http/registry.h"
#include "plugins/system_http/wire.h"
#include "tests/fakes/fake_clock.h"
#include "tests/transport/plugin_app.h"
#include "tests/transport/transport_fixture.h"

namespace quillora::testing {
namespace {

namespace sh = plugins::system_http;

// The pointer borrows the string's own storage, so the string must outlive the call it is passed
// to. An empty string still gives a non-null pointer, which is why event() substitutes nullptr
// itself.
const std::uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}
std::intptr_t length_of(const std::string& s) {
    return static_cast<std::intptr_t>(s.size());
}

// The tests play the transport's part: starting() puts an entry in the process-wide registry,
// event() calls the plugin's callback on the test's own thread, and the outcome is read from the
// head receiver before a valid head and from the page's channel after it.
class Callbacks : public ::testing::Test {
  protected:
    void SetUp() override { transport::testing::route_to_loopback(9, "/nonexistent"); }

    // The handles to one stream under test: callbacks find it by `transfer`, the registry map by
    // `id`, and the page's messages are collected under `channel`. `head` is optional only so the
    // struct can be built before its receiver exists.
    struct Stream {
        std::uint64_t transfer;
        std::uint64_t channel;
        std::string id;
        std::optional<platform::OneShot<sh::HeadReply>::Receiver> head;
    };
    // A registry entry waiting for its head, as the stream command leaves it.
    Stream starting() {
        // Static, because the registry is shared by the tests of this process and emplace() would
        // leave an existing entry of the same id in place. Braced initialisers run left to right,
        // so the first stream gets channel 1 and the id "callback-2".
        static std::atomic<std::uint64_t> next{1};
        Stream s{fresh_transfer_number(), next++, "callback-" + std::to_string(next.load()), std::nullopt};
        auto [tx, rx] = platform::OneShot<sh::HeadReply>::make();
        // The test keeps the receiving end while the sending end moves into the registry entry
        // below, so whatever the callback tells the waiting command lands here.
        s.head.emplace(std::move(rx));
        auto sink = std::make_shared<sh::StreamSink>(shell::Channel(app_.handle(), "main", s.channel));
        sh::SystemHttpRegistry::global().with_lock([&](auto& map) {
            map.emplace(s.id,
                        sh::PendingRequest{s.transfer, sh::StreamStarting{std::move(tx), std::move(sink)}});
        });
        return s;
    }
    // Kind 0 carries the head, 1 a chunk and 2 the end of the transfer. An empty payload goes out
    // as a null pointer with length 0; tests that need a pointer and a length that disagree call
    // on_stream_event directly.
    static void event(const Stream& s, std::int32_t kind, const std::string& payload) {
        sh::on_stream_event(s.transfer, kind, payload.empty() ? nullptr : bytes_of(payload),
                            length_of(payload));
    }
    // Does not wait: callers ask right after event(), so the callback must have replied before it
    // returned. An empty result means no reply came; a refused head is a reply too, with its code
    // inside the HeadReply. The reply is moved out, so read it once per stream.
    static std::optional<sh::HeadReply> head_reply(Stream& s) {
        auto got = s.head->try_recv();
        if (!got || !*got) return std::nullopt;
        return std::move(**got);
    }
    static bool registered(const Stream& s) {
        bool found = false;
        sh::SystemHttpRegistry::global().with_lock([&](auto& map) { found = map.contains(s.id); });
        return found;
    }

    // Must stay declared before app_, whose initialiser copies this pointer; members are
    // initialised in the order of declaration.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    PluginApp app_{clock_};
};

const std::string kHead200 = R"({"status":200,"statusText":"","url":"u","headers":[["A","b"]]})";

TEST_F(Callbacks, AValidHeadAnswersTheWaiterAndChunksFollowWithinTheLimit) {
    auto s = starting();
    event(s, 0, R"(["200","",1,[]])");  // an array of the wrong types is no head
    auto bad = head_reply(s);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->error(), "SYSTEM_HTTP_INVALID_RESPONSE");
    EXPECT_FALSE(registered(s));

    // A second stream is needed, since the refused head removed the first one's entry.
    auto t = starting();
    event(t, 0, kHead200);
    auto head = head_reply(t);
    ASSERT_TRUE(head && head->has_value());
    EXPECT_EQ((*head)->status, 200);
    event(t, 1, "a");
    // A null pointer with a length of 5, then a real pointer with length 0. Had either of these,
    // or the unknown kinds after them, sent a message or ended the stream, the check for exactly
    // two events would fail.
    sh::on_stream_event(t.transfer, 1, nullptr, 5);        // nothing
    sh::on_stream_event(t.transfer, 1, bytes_of("x"), 0);  // nothing
    sh::on_stream_event(t.transfer, 3, bytes_of("x"), 1);  // unknown kinds are ignored
    sh::on_stream_event(t.transfer, -1, bytes_of("x"), 1);
    event(t, 2, "");
    // channel() waits until the last message is something other than a chunk, so the done event
    // has to be sent before this call or it would sit out its full wait.
    const auto events = app_.channel(t.channel);
    ASSERT_EQ(events.size(), 2u);
    // Chunks reach the page in base64: the single byte "a" (0x61) becomes "YQ==".
    EXPECT_EQ(events[0], Json({{"type", "chunk"}, {"dataBase64", "YQ=="}}));
    EXPECT_EQ(events[1], Json({{"type", "end"}}));
    EXPECT_FALSE(registered(t));
    event(t, 2, "");  // a late done finds nothing
    EXPECT_EQ(app_.channel(t.channel, std::chrono::milliseconds(50)).size(), 2u);
}

TEST_F(Callbacks, InvalidHeadsEndTheStreamCommand) {
    // In order: no JSON at all, an unknown member, a status too large, a negative one, one written
    // as a float although its value is whole, deeply nested arrays, and an empty payload, which
    // event() turns into a null pointer. None may leave the command waiting or the entry
    // registered.
    for (const std::string& bad :
         {std::string("not json"),
          std::string(R"({"status":200,"statusText":"","url":"u","headers":[],"x":1})"),
          std::string(R"({"status":70000,"statusText":"","url":"u","headers":[]})"),
          std::string(R"({"status":-1,"statusText":"","url":"u","headers":[]})"),
          std::string(R"({"status":200.0,"statusText":"","url":"u","headers":[]})"),
          std::string(200, '[') + std::string(200, ']'), std::string()}) {
        SCOPED_TRACE(bad);
        auto s = starting();
        event(s, 0, bad);
        auto reply = head_reply(s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->error(), "SYSTEM_HTTP_INVALID_RESPONSE");
        EXPECT_FALSE(registered(s));
    }
}

TEST_F(Callbacks, TheHeadsStatusSetsTheByteLimit) {
    struct Case {
        int status;
        std::size_t limit;
    };
    // The cases sit on the edges of the 2xx range: 299 still gets 4 MiB (4,194,304 bytes), while
    // 300 and 199 get 256 KiB (262,144 bytes).
    for (const Case c : {Case{299, 4u << 20}, Case{300, 256u << 10}, Case{199, 256u << 10}}) {
        SCOPED_TRACE(c.status);
        auto s = starting();
        event(s, 0,
              R"({"status":)" + std::to_string(c.status) + R"(,"statusText":"","url":"u","headers":[]})");
        event(s, 1, std::string(c.limit, 'z'));  // a total equal to the limit is accepted
        // One byte over the limit. It is not delivered as a chunk; the stream ends with an error
        // instead, so the page sees one full chunk and one final event.
        event(s, 1, "!");
        const auto events = app_.channel(s.channel);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0]["type"], "chunk");
        EXPECT_EQ(events[1], Json({{"type", "error"}, {"code", "SYSTEM_HTTP_INVALID_RESPONSE"}}));
        EXPECT_FALSE(registered(s));
    }
}

TEST_F(Callbacks, DonePayloadsBecomeCodes) {
    struct Case {
        std::string payload;
        bool after_head;
        std::string code;  // "" = end
    };
    // The same empty payload means a network failure before the head but a normal end after it. A
    // code passes through only if it is one the transport may report: TIMEOUT and REDIRECT do,
    // while INVALID_REQUEST, a missing error member and unreadable text all turn into NETWORK.
    for (const Case& c : {Case{"", false, "SYSTEM_HTTP_NETWORK"},
                          Case{R"({"error":"SYSTEM_HTTP_REDIRECT"})", false, "SYSTEM_HTTP_REDIRECT"},
                          Case{"{}", true, "SYSTEM_HTTP_NETWORK"},
                          Case{R"({"error":"SYSTEM_HTTP_INVALID_REQUEST"})", true, "SYSTEM_HTTP_NETWORK"},
                          Case{R"({"error":"SYSTEM_HTTP_TIMEOUT"})", true, "SYSTEM_HTTP_TIMEOUT"},
                          Case{"", true, ""}, Case{"garbage", true, "SYSTEM_HTTP_NETWORK"}}) {
        SCOPED_TRACE(c.payload);
        auto s = starting();
        if (c.after_head) event(s, 0, kHead200);
        event(s, 2, c.payload);
        // Before the head, the command is still waiting for its reply, so the code is read there
        // and not from the channel.
        if (!c.after_head) {
            auto reply = head_reply(s);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->error(), c.code);
            continue;
        }
        const auto events = app_.channel(s.channel);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0],
                  c.code.empty() ? Json({{"type", "end"}}) : Json({{"type", "error"}, {"code", c.code}}));
    }
}

TEST_F(Callbacks, NothingFollowsTheFinalEventWhateverTheRace) {
    // Repeated because each round interleaves differently: anywhere from none to all 200 chunks
    // may get in before the cancellation.
    for (int round = 0; round < 20; ++round) {
        auto s = starting();
        event(s, 0, kHead200);
        std::atomic<bool> go{false};
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t) {
            senders.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 50; ++i) event(s, 1, "chunk");
            });
        }
        // Releases the four senders together, just before the cancel, so that chunks and
        // cancellation contend for the same entry.
        go = true;
        sh::cancel_request_by_id(s.id);
        // Joined before the events are read, so no sender is still inside a callback. The threads
        // also hold references to `s` and `go`, which end with the round.
        for (auto& t : senders) t.join();
        // A done that arrives after the cancellation must not add an "end": the cancelled error
        // stays last and is the only event that is not a chunk.
        event(s, 2, "");
        const auto events = app_.channel(s.channel);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), Json({{"type", "error"}, {"code", "SYSTEM_HTTP_CANCELLED"}}));
        EXPECT_EQ(
            std::count_if(events.begin(), events.end(), [](const Json& e) { return e["type"] != "chunk"; }),
            1);
    }
}

TEST(BufferedResult, ReadsResponsesAndFailures) {
    auto read = [](const std::string& s) { return sh::read_buffered_result(bytes_of(s), length_of(s)); };
    // The members stand in another order than usual and the url holds an escaped slash, so reading
    // must go by name and decode escapes.
    const auto ok =
        read(R"({"url":"u\/v","bodyBase64":"","headers":[["A","b"]],"statusText":"","status":204})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 204);
    EXPECT_EQ(ok->url, "u/v");
    // The array form is accepted as well, its values in the order status, statusText, url,
    // headers, bodyBase64.
    EXPECT_TRUE(read(R"([200,"","u",[],"aGk="])"));
    // An error member decides the result whether the other members are incomplete, as here, or
    // make up a whole response, as in the next check.
    EXPECT_EQ(read(R"({"error":"SYSTEM_HTTP_REDIRECT","status":200})").error(), "SYSTEM_HTTP_REDIRECT");
    EXPECT_EQ(
        read(
            R"({"status":200,"statusText":"","url":"u","headers":[],"bodyBase64":"","error":"SYSTEM_HTTP_TIMEOUT"})")
            .error(),
        "SYSTEM_HTTP_TIMEOUT");
    // Unlike a bad head, which gives INVALID_RESPONSE, an unreadable buffered result gives
    // NETWORK. That covers a missing body, text after the JSON value, and an error code the
    // transport may not report.
    for (const std::string& bad :
         {std::string(R"({"status":200,"statusText":"","url":"u","headers":[],"bodyBase64":"","x":1})"),
          std::string(R"({"status":70000,"statusText":"","url":"u","headers":[],"bodyBase64":""})"),
          std::string(R"({"status":200.5,"statusText":"","url":"u","headers":[],"bodyBase64":""})"),
          std::string(R"({"status":"200","statusText":"","url":"u","headers":[],"bodyBase64":""})"),
          std::string(R"({"status":200,"statusText":"","url":"u","headers":[]})"),
          std::string(R"({"error":"SYSTEM_HTTP_INVALID_REQUEST"})"), std::string("{} x"), std::string()}) {
        EXPECT_EQ(read(bad).error(), "SYSTEM_HTTP_NETWORK") << bad;
    }
}

// The answer's text, byte for byte: a body text that needs no escapes stands as it is (every length
// around the 32-byte steps of the copy, UTF-8, DEL), and one with a byte JSON must escape, at any
// place of a step or its tail, is escaped as the shell's JSON writer does it.
TEST(ResponseAnswer, CopiesAPlainBodyAsItStandsAndEscapesAnyOther) {
    // Stops before the body's opening quote. The plain cases add the quotes by hand, while the
    // escaped ones append Json(body).dump(), which brings its own.
    const std::string head =
        R"({"status":200,"statusText":"OK","url":"https://h/p?q=\"","headers":[["A","b\"c"]],"bodyBase64":)";
    auto answer = [](std::string body) {
        return sh::response_answer(
            sh::Response{200, "OK", "https://h/p?q=\"", {{"A", "b\"c"}}, std::move(body)});
    };
    // Each byte value three times in a row gives 768 bytes, which encode to 1024 characters
    // without padding and use every character of the base64 alphabet.
    std::string every;
    for (int i = 0; i < 256 * 3; ++i) every.push_back(char(i / 3));
    const std::string text =
        platform::base64_encode({reinterpret_cast<const std::uint8_t*>(every.data()), every.size()});
    std::vector<std::string> plain = {text, "caf\xc3\xa9 \x7f ~"};
    for (std::size_t n = 0; n <= 70; ++n) plain.push_back(text.substr(0, n));
    for (const auto& body : plain) {
        const std::string got = answer(body);
        EXPECT_TRUE(got == head + "\"" + body + "\"}") << body.size();
        EXPECT_EQ(Json::parse(got).at("bodyBase64"), body);
    }
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\0'}) {
        // A body of 70 bytes is two 32-byte steps and a tail of 6. These places are the first and
        // last bytes of the steps, the bytes next to them, and both ends of the tail (64 and 69).
        for (const std::size_t place : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 69u}) {
            std::string body = text.substr(0, 70);
            body[place] = special;
            const std::string got = answer(body);
            EXPECT_TRUE(got == head + Json(body).dump() + "}") << int(special) << " at " << place;
            EXPECT_EQ(Json::parse(got).at("bodyBase64"), body);
        }
    }
}

// The fetch's answer straight from the transport's bytes is always the record's answer (or the same
// code): results laid out as the transport writes them, and every layout that must not take the
// short way (the body not last, escaped, not ASCII, a look-alike key, spaces, arrays, failures).
TEST(FetchAnswer, IsTheRecordsAnswerWhateverTheLayout) {
    const std::string head = R"({"status":200,"statusText":"","url":"https://h/p","headers":[["A","b\"c"]],)";
    const std::string text = platform::base64_encode(std::vector<std::uint8_t>(5000, 0xA5));
    // No expected values are listed: each text is judged by what read_buffered_result makes of it,
    // so a new layout can be added here without working out its answer.
    const std::vector<std::string> results = {
        head + R"("bodyBase64":")" + text + R"("})",
        head + R"("bodyBase64":""})",
        head + R"("bodyBase64":"aGk="})",
        head + R"("bodyBase64":"a\"b"})",
        head + R"("bodyBase64":"a\\b"})",
        head + R"("bodyBase64":"a\/b"})",
        head + R"("bodyBase64":"caf\u00e9"})",
        head + "\"bodyBase64\":\"caf\xc3\xa9\"}",
        head + "\"bodyBase64\":\"caf\xc3\"}",
        head + "\"bodyBase64\":\"a\nb\"}",
        head + R"("bodyBase64":"x"} )",
        head + R"("bodyBase64" : "x"})",
        head + R"("bodyBase64":"x","bodyBase64":"y"})",
        head + R"("bodyBase64":"x","status":201})",
        R"({"bodyBase64":"x","status":200,"statusText":"","url":"u","headers":[],"extra":"y"})",
        R"({"status":200,"statusText":"\"bodyBase64\":\"","url":"u","headers":[],"bodyBase64":"x"})",
        R"({"status":200,"statusText":"","url":"u","headers":[],"x\"bodyBase64":"y"})",
        R"({"status":200,"statusText":"","url":"u","headers":[["\"bodyBase64\":\"","v"]],"bodyBase64":"x"})",
        R"({"status":200,"statusText":"","url":"u","headers":[],"bodyBase64":"x","error":"SYSTEM_HTTP_TIMEOUT"})",
        R"({"error":"SYSTEM_HTTP_TIMEOUT","bodyBase64":"x"})",
        R"({"status":200,"statusText":"","url":"u","headers":[{"bodyBase64":"x"}]})",
        R"([200,"","u",[],"aGk="])",
        R"("bodyBase64":"x"})",
        R"({"status":200,"statusText":"","url":"u","headers":[],"bodyBase64":"})",
        R"({"status":200,"statusText":"","url":"u","headers":[],"bodyBase64":"x"}})",
        head + R"("bodyBase64":")" + text + R"(")",
        "",
    };
    for (const auto& result : results) {
        const auto fast = sh::fetch_answer(bytes_of(result), length_of(result));
        auto record = sh::read_buffered_result(bytes_of(result), length_of(result));
        if (record) {
            ASSERT_TRUE(fast) << result;
            // The record is moved from here, which is why it is not const and why nothing may read
            // it afterwards.
            EXPECT_TRUE(*fast == sh::response_answer(std::move(*record))) << result.substr(0, 200);
        } else {
            ASSERT_FALSE(fast) << result.substr(0, 200);
            EXPECT_EQ(fast.error(), record.error()) << result.substr(0, 200);
        }
    }
    // A body large enough to be copied in slices, with a byte that needs escaping in its last slice.
    std::string big = std::string(20u << 20, 'A');
    const std::string plain_result = head + R"("bodyBase64":")" + big + R"("})";
    const auto plain = sh::fetch_answer(bytes_of(plain_result), length_of(plain_result));
    ASSERT_TRUE(plain);
    // The expected text is written out in full here, so this check does not lean on
    // response_answer as the loop above does.
    EXPECT_TRUE(
        *plain ==
        R"({"status":200,"statusText":"","url":"https://h/p","headers":[["A","b\"c"]],"bodyBase64":")" + big +
            R"("})");
    // JSON does not allow a raw control byte inside a string, so the result must be refused as a
    // whole, even though the offending byte comes only 100 characters before the end of some 20
    // million.
    big[big.size() - 100] = '\x01';
    const std::string escaped_result = head + "\"bodyBase64\":\"" + big + "\"}";
    EXPECT_FALSE(sh::fetch_answer(bytes_of(escaped_result), length_of(escaped_result)));
}

// An absent body is written as an explicit null and not left out, so the transport finds all six
// members in every request without a body.
TEST(TransportRequest, WritesTheSixMembersInOrderWithANullBody) {
    sh::Request r{"i", "u", "GET", {{"Accept", "application/json"}}, std::nullopt, 14950};
    EXPECT_EQ(
        sh::write_transport_request(r),
        R"({"id":"i","url":"u","method":"GET","headers":[["Accept","application/json"]],"bodyBase64":null,"timeoutMs":14950})");
}

TEST(TransferCounter, HandsOutEachNumberOnceAndStopsBeforeTheLargest) {
    // Starting two below the maximum leaves two numbers to hand out. The largest value itself is
    // held back, and the second empty answer shows that the counter stays exhausted and does not
    // wrap round to numbers already used.
    sh::TransferCounter counter(UINT64_MAX - 2);
    EXPECT_EQ(counter.next(), UINT64_MAX - 2);
    EXPECT_EQ(counter.next(), UINT64_MAX - 1);
    EXPECT_EQ(counter.next(), std::nullopt);
    EXPECT_EQ(counter.next(), std::nullopt);
    sh::TransferCounter fresh;
    EXPECT_EQ(fresh.next(), 1u);
}

}  // namespace
}  // namespace quillora::testing
