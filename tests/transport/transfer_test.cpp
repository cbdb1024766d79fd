// The transport's transfers against a loopback HTTPS server: what reaches the server, and what the
// callbacks receive for normal answers, redirects, images, streams, limits, time-outs, drops and
// cancels.
#include <gtest/gtest.h>

#include <thread>

#include "platform/base64.h"
#include "tests/fakes/fake_clock.h"
#include "tests/transport/transport_fixture.h"

namespace quillora::testing {
namespace {

using nlohmann::json;

// A test calls serve() first, then starts a transfer with fetch() or stream() and looks up what
// arrived in Callbacks by the returned number.
class Transfers : public ::testing::Test {
  protected:
    void SetUp() override { clear_proxy_environment(); }
    // May be called again within one test. The new server replaces the old one and the routing
    // moves with it, so requests() then counts only what the new server received.
    void serve(Handler handler, HttpsServer::Options options = {}) {
        server_ = std::make_unique<HttpsServer>(std::move(handler), std::move(options));
        transport::testing::route_to_loopback(server_->port(), server_->ca_file());
    }
    // Prepares and starts a buffered request; answers its transfer number.
    std::uint64_t fetch(const std::string& request_json) {
        // Callbacks is shared by all tests, so each transfer needs a number of its own to keep its
        // results apart from earlier ones.
        const auto n = fresh_transfer_number();
        // The number must be prepared before the request is started under it. These checks are
        // EXPECT because ASSERT can't be used in a function that returns a value.
        EXPECT_EQ(quillora_apple_http_prepare(n), 0);
        EXPECT_EQ(quillora_apple_http_request(n, reinterpret_cast<const std::uint8_t*>(request_json.data()),
                                              static_cast<std::intptr_t>(request_json.size()),
                                              &Callbacks::on_complete),
                  0);
        return n;
    }
    // Works like fetch(), but the callback may run many times: kind 0 is the head, 1 a piece of
    // the body and 2 the done.
    std::uint64_t stream(const std::string& request_json) {
        const auto n = fresh_transfer_number();
        EXPECT_EQ(quillora_apple_http_prepare(n), 0);
        EXPECT_EQ(quillora_apple_http_stream(n, reinterpret_cast<const std::uint8_t*>(request_json.data()),
                                             static_cast<std::intptr_t>(request_json.size()),
                                             &Callbacks::on_stream),
                  0);
        return n;
    }
    static std::string decoded(const json& result) {
        auto bytes = platform::base64_decode(result.at("bodyBase64").get<std::string>());
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<bad base64>";
    }
    std::unique_ptr<HttpsServer> server_;
};

TEST_F(Transfers, BufferedAnswerCarriesStatusHeadersAndBodyAndTheServerSeesTheRequestAsBuilt) {
    serve([](ServerConnection& c) {
        c.respond(201, {{"Content-Type", "application/json"}, {"X-Reply", "1"}}, "{\"a\":1}");
    });
    const auto n =
        fetch(transport_request("/api/lessons?page=2", "GET", json::array({json::array({"X-Trace", "t1"})})));
    const auto result = Callbacks::get().result(n);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("status"), 201);
    EXPECT_EQ(result->at("statusText"), "");
    EXPECT_EQ(result->at("url"), std::string(QUILLORA_API_ORIGIN) + "/api/lessons?page=2");
    EXPECT_EQ(decoded(*result), "{\"a\":1}");
    // Searches for the pair and does not compare the whole list, so further headers in the answer
    // do no harm.
    EXPECT_TRUE(std::ranges::any_of(result->at("headers"), [](const json& h) {
        return h == json::array({"X-Reply", "1"});
    }));

    const auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/lessons?page=2");
    ASSERT_TRUE(seen[0].header("X-Trace"));
    EXPECT_EQ(*seen[0].header("X-Trace"), "t1");
    ASSERT_TRUE(seen[0].header("Accept-Encoding"));
    // The test set no such header, so this value comes from the transport itself.
    EXPECT_EQ(*seen[0].header("Accept-Encoding"), "identity");
    // The connection goes to the loopback port, but the server must still see the API's own host
    // name.
    EXPECT_EQ(*seen[0].header("Host"), QUILLORA_API_HOST);
    EXPECT_FALSE(seen[0].header("Cookie"));
    // Completion must be reported exactly once per transfer.
    EXPECT_EQ(Callbacks::get().result_count(n), 1u);
}

// The result is one text built as the body arrives: its head, the body's Base64 text, `"}`. A body
// of every byte value, in pieces of every remainder modulo 3, with a declared length (room made
// ahead) and chunked without one (room grown), gives exactly that text.
TEST_F(Transfers, TheBufferedResultIsTheHeadThenTheBodysTextWhateverItsFraming) {
    std::string body;
    for (int i = 0; body.size() < (1u << 20) + 2; ++i) body.push_back(char((i * 7 + i / 256) & 0xFF));
    serve([&body](ServerConnection& c) {
        if (c.request().target == "/api/declared") {
            c.respond(200, {{"Content-Type", "application/octet-stream"}}, body);
            return;
        }
        c.start_chunked(200, {{"Content-Type", "application/octet-stream"}});
        std::size_t at = 0;
        for (std::size_t piece = 1; at < body.size(); piece = piece * 3 + 1) {
            const std::size_t n = std::min(piece % 100'000 + 1, body.size() - at);
            c.chunk(std::string_view(body).substr(at, n));
            at += n;
        }
        c.end_chunked();
    });
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    const std::string text = platform::base64_encode({bytes, body.size()});
    for (const std::string path : {"/api/declared", "/api/chunked"}) {
        const auto n = fetch(transport_request(path));
        const auto raw = Callbacks::get().raw_result(n);
        ASSERT_TRUE(raw) << path;
        const json result = json::parse(*raw);
        const std::string expected = R"({"status":200,"statusText":"","url":)" +
                                     json(std::string(QUILLORA_API_ORIGIN) + path).dump() + R"(,"headers":)" +
                                     result.at("headers").dump() + R"(,"bodyBase64":")" + text + R"("})";
        EXPECT_EQ(raw->size(), expected.size()) << path;
        EXPECT_TRUE(*raw == expected) << path;
    }
}

TEST_F(Transfers, TheBodyKeepsItsOwnFramingWhateverThePageSays) {
    serve([](ServerConnection& c) { c.respond(200, {}, "ok"); });
    // The first four headers try to dictate framing or connection handling. With the body "hello"
    // a length of 999 would leave the server waiting for bytes that never come; it must see 5, the
    // real length.
    const auto headers =
        json::array({json::array({"Content-Length", "999"}), json::array({"Transfer-Encoding", "chunked"}),
                     json::array({"Connection", "keep-alive"}), json::array({"Expect", "100-continue"}),
                     json::array({"Content-Type", "text/plain"})});
    const auto n = fetch(transport_request("/api/notes", "POST", headers, "aGVsbG8="));
    ASSERT_TRUE(Callbacks::get().result(n));
    const auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "hello");
    EXPECT_EQ(*seen[0].header("Content-Length"), "5");
    EXPECT_FALSE(seen[0].header("Transfer-Encoding"));
    EXPECT_FALSE(seen[0].header("Expect"));
    EXPECT_EQ(*seen[0].header("Content-Type"), "text/plain");
}

TEST_F(Transfers, EveryMethodGoesOutAsAsked) {
    struct Case {
        const char* method;
        std::optional<std::string> body;  // Base64
        std::string arrives;
    };
    // DELETE appears with and without a body, and PUT without one, so a body depends on the
    // request and not on the method. "e30=" decodes to "{}" and "eA==" to "x".
    for (const Case& c :
         {Case{"HEAD", std::nullopt, ""}, Case{"DELETE", std::nullopt, ""}, Case{"OPTIONS", std::nullopt, ""},
          Case{"PUT", std::nullopt, ""}, Case{"PATCH", "e30=", "{}"}, Case{"DELETE", "eA==", "x"}}) {
        SCOPED_TRACE(c.method);
        serve([](ServerConnection& conn) { conn.respond(200, {{"X-Seen", conn.request().method}}, ""); });
        const auto n = fetch(transport_request("/api/m", c.method, json::array(), c.body));
        const auto result = Callbacks::get().result(n);
        ASSERT_TRUE(result);
        // An error result has no "status". value() then gives 0 and the failure prints the result,
        // where at() would throw.
        EXPECT_EQ(result->value("status", 0), 200) << result->dump();
        const auto seen = server_->requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].body, c.arrives);
    }
}

TEST_F(Transfers, RedirectsAreRefusedAndNeverFollowed) {
    serve([](ServerConnection& c) {
        c.respond(302, {{"Location", std::string(QUILLORA_API_ORIGIN) + "/api/elsewhere"}}, "");
    });
    const auto n = fetch(transport_request("/api/x"));
    const auto result = Callbacks::get().result(n);
    ASSERT_TRUE(result);
    // Compares the whole object, so a status or body from the 302 answer would fail too.
    EXPECT_EQ(*result, json({{"error", "SYSTEM_HTTP_REDIRECT"}}));
    const auto s = stream(transport_request("/api/x"));
    const auto events = Callbacks::get().events(s);
    // The stream gets no head, only a done that carries the error.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 2);
    EXPECT_EQ(json::parse(*events[0].bytes), json({{"error", "SYSTEM_HTTP_REDIRECT"}}));
    // One request from the fetch and one from the stream; following either redirect would have
    // added more.
    EXPECT_EQ(server_->requests().size(), 2u);
}

struct ImageCase {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t body;
    // A chunked answer announces no length, so a body over the limit can be noticed only while it
    // is being read.
    bool chunked;
    std::string expect;  // "" = delivered
};

TEST_F(Transfers, ImageAnswersAreCheckedForTypeAndSize) {
    // 20971520 bytes. The case that announces 20971521 is one byte over and sends no body, so its
    // header alone must cause the refusal.
    constexpr std::size_t kLimit = 20 * 1024 * 1024;
    // The type is matched without regard to case, outer spaces or parameters. GIF and a missing
    // type are refused for status 200, but the 404 row is delivered although it is a GIF: the type
    // isn't checked there. The two chunked rows lie exactly at the limit and one byte past it.
    const std::vector<ImageCase> cases = {
        {200, {{"Content-Type", "image/PNG; charset=binary"}}, 10, false, ""},
        {200, {{"Content-Type", " image/webp "}}, 10, false, ""},
        {200, {{"Content-Type", "image/gif"}}, 10, false, "SYSTEM_HTTP_INVALID_RESPONSE"},
        {200, {}, 10, false, "SYSTEM_HTTP_INVALID_RESPONSE"},
        {200,
         {{"Content-Type", "image/jpeg"}, {"Content-Length", "20971521"}},
         0,
         false,
         "SYSTEM_HTTP_INVALID_RESPONSE"},
        {200, {{"Content-Type", "image/jpeg"}}, kLimit, true, ""},
        {200, {{"Content-Type", "image/jpeg"}}, kLimit + 1, true, "SYSTEM_HTTP_IMAGE_TOO_LARGE"},
        {404, {{"Content-Type", "image/gif"}}, 10, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.headers) + " body " + std::to_string(c.body));
        // The case is captured by value, so the handler holds its own copy and not a reference to
        // the loop variable.
        serve([c](ServerConnection& conn) {
            const std::string body(c.body, 'i');
            if (c.chunked) {
                if (!conn.start_chunked(c.status, c.headers)) return;
                // Sends pieces of 1 MiB: 20 of them for the limit, plus a last piece of a single
                // byte for the row above it. A failed send means the client has stopped reading,
                // which the oversized row may bring about.
                for (std::size_t at = 0; at < body.size(); at += 1 << 20) {
                    if (!conn.chunk(std::string_view(body).substr(at, 1 << 20))) return;
                }
                conn.end_chunked();
            } else if (c.body == 0) {
                // Written by hand so that the row's own Content-Length goes out unchanged,
                // although no body follows.
                std::string head = "HTTP/1.1 " + std::to_string(c.status) + " X\r\n";
                for (const auto& [k, v] : c.headers) head += k + ": " + v + "\r\n";
                conn.write(head + "\r\n");
            } else {
                conn.respond(c.status, c.headers, body);
            }
        });
        const auto n =
            fetch(transport_request("/api/img", "GET", json::array({json::array({"Accept", "image/*"})})));
        // Waits up to 30 seconds because some rows move 20 MiB through TLS and Base64.
        const auto result = Callbacks::get().result(n, std::chrono::seconds(30));
        ASSERT_TRUE(result);
        if (c.expect.empty()) {
            EXPECT_EQ(result->at("status"), c.status);
            EXPECT_EQ(decoded(*result).size(), c.body);
        } else {
            EXPECT_EQ(*result, json({{"error", c.expect}}));
        }
    }
}

// Joined chunk bytes of a stream, checking the order head, chunks, done.
std::string check_stream_order(const std::vector<StreamEvent>& events) {
    // Kinds are checked by position: a head may only be first, a chunk never first, a done only
    // last. Two dones fail because the earlier one isn't last. A stream that is refused at once,
    // with a done as its only event, passes; callers read events.back() to learn how it ended.
    std::string body;
    EXPECT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.kind == 0) {
            EXPECT_EQ(i, 0u) << "head not first";
        }
        if (e.kind == 1) {
            EXPECT_GT(i, 0u);
            // A piece without bytes must never be passed on as an event.
            EXPECT_TRUE(e.bytes && !e.bytes->empty());
            body += e.bytes.value_or("");
        }
        if (e.kind == 2) {
            EXPECT_EQ(i, events.size() - 1) << "done not last";
        }
    }
    return body;
}

TEST_F(Transfers, StreamsDeliverTheHeadThenEachPieceThenOneDone) {
    serve([](ServerConnection& c) {
        if (!c.start_chunked(200, {{"Content-Type", "text/event-stream"}})) return;
        for (int i = 0; i < 5; ++i) {
            c.chunk("piece" + std::to_string(i) + ";");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        c.end_chunked();
    });
    const auto n = stream(transport_request("/api/events"));
    const auto events = Callbacks::get().events(n);
    // At least a head, one piece and a done. The five sent pieces may arrive joined, so seven
    // events can't be demanded; the joined text below is what must match.
    ASSERT_GE(events.size(), 3u);
    const auto head = json::parse(*events[0].bytes);
    EXPECT_EQ(head.at("status"), 200);
    EXPECT_EQ(head.at("statusText"), "");
    // The head has four members and no body, as the body comes in the later events.
    EXPECT_EQ(head.size(), 4u);
    EXPECT_EQ(check_stream_order(events), "piece0;piece1;piece2;piece3;piece4;");
    EXPECT_FALSE(events.back().bytes);  // a normal end
}

TEST_F(Transfers, StreamBodiesStopAtTheirLimitWithoutPassingIt) {
    struct Case {
        int status;
        std::size_t body;
        bool ok;
    };
    // The limit depends on the status: 4194304 bytes for 200 but 262144 for 500. Each is tried
    // exactly at the limit, which passes, and with one byte more, which fails.
    for (const Case c : {Case{200, 4u << 20, true}, Case{200, (4u << 20) + 1, false},
                         Case{500, 256u << 10, true}, Case{500, (256u << 10) + 1, false}}) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.body));
        serve([c](ServerConnection& conn) {
            const std::string body(c.body, 's');
            if (!conn.start_chunked(c.status, {})) return;
            for (std::size_t at = 0; at < body.size(); at += 65536) {
                if (!conn.chunk(std::string_view(body).substr(at, 65536))) return;
            }
            conn.end_chunked();
        });
        const auto n = stream(transport_request("/api/big"));
        const auto events = Callbacks::get().events(n, std::chrono::seconds(30));
        const std::string body = check_stream_order(events);
        // The head is delivered before the body can reach its limit, so the status can be read in
        // the failing cases too.
        EXPECT_EQ(json::parse(*events.front().bytes).at("status"), c.status);
        if (c.ok) {
            EXPECT_EQ(body.size(), c.body);
            EXPECT_FALSE(events.back().bytes);
        } else {
            // The body sent is the limit plus one, so "less than" means that the delivered pieces
            // never add up to more than the limit.
            EXPECT_LT(body.size(), c.body);
            ASSERT_TRUE(events.back().bytes);
            EXPECT_EQ(json::parse(*events.back().bytes), json({{"error", "SYSTEM_HTTP_INVALID_RESPONSE"}}));
        }
    }
}

// A body that trickles until the peer gives up (bounded, so the server always ends).
void trickle(ServerConnection& c) {
    if (!c.start_chunked(200, {})) return;
    // Lasts about three seconds at most (100 times 30 ms), longer than the short time-out used
    // below, and stops early once the client is gone.
    for (int i = 0; i < 100; ++i) {
        if (!c.chunk("x")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    c.end_chunked();
}

TEST_F(Transfers, ASlowBodyTimesOutAndThePartialBodyIsDropped) {
    serve(trickle);
    // A piece comes every 30 ms, so the connection is never idle for 300 ms. Only a deadline over
    // the whole transfer can end it, after roughly ten of the 100 pieces.
    const auto n = fetch(transport_request("/api/slow", "GET", json::array(), std::nullopt, 300));
    const auto result = Callbacks::get().result(n);
    ASSERT_TRUE(result);
    // Equality with the bare error object shows that the bytes already received are not handed
    // over.
    EXPECT_EQ(*result, json({{"error", "SYSTEM_HTTP_TIMEOUT"}}));
}

TEST_F(Transfers, ADroppedConnectionIsANetworkFailure) {
    // Announces 100 bytes but sends 10. The status line was fine, yet the short body must not be
    // reported as an answer.
    serve([](ServerConnection& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."); });
    const auto n = fetch(transport_request("/api/drop"));
    const auto result = Callbacks::get().result(n);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, json({{"error", "SYSTEM_HTTP_NETWORK"}}));
}

TEST_F(Transfers, ACertificateForAnotherHostIsRefused) {
    // The handler would answer normally; only the name in the certificate is wrong.
    serve([](ServerConnection& c) { c.respond(200, {}, "should not arrive"); },
          {.certificate_host = "other.example"});
    const auto n = fetch(transport_request("/api/x"));
    const auto result = Callbacks::get().result(n);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, json({{"error", "SYSTEM_HTTP_NETWORK"}}));
    // The refusal comes during the TLS handshake, before any request is sent.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Transfers, CancelEndsAStreamWithOneDoneBeforeItReturns) {
    serve(trickle);
    const auto n = stream(transport_request("/api/slow"));
    // Two events mean that the head and at least one piece have arrived, so the cancel meets a
    // stream that is really running.
    ASSERT_TRUE(Callbacks::get().wait_for_events(n, 2));
    quillora_apple_http_cancel(n);
    // Unless a drain was running on the loop thread, the done came on this thread already.
    const auto events = Callbacks::get().events(n);
    check_stream_order(events);
    ASSERT_TRUE(events.back().bytes);
    EXPECT_EQ(json::parse(*events.back().bytes), json({{"error", "SYSTEM_HTTP_CANCELLED"}}));
    quillora_apple_http_cancel(n);  // a second cancel does nothing
    // About three more pieces would arrive in this time if the transfer were still alive, so an
    // unchanged count shows that nothing follows the done.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Callbacks::get().events(n).size(), events.size());

    // The same rule for a buffered request, cancelled right after its start without waiting for
    // the server. The count is read first because result() might wait, which would hide a late
    // delivery.
    const auto b = fetch(transport_request("/api/slow"));
    quillora_apple_http_cancel(b);
    EXPECT_EQ(Callbacks::get().result_count(b), 1u);  // delivered on this thread before cancel returned
    EXPECT_EQ(*Callbacks::get().result(b), json({{"error", "SYSTEM_HTTP_CANCELLED"}}));
}

}  // namespace
}  // namespace quillora::testing
