// The six local-network commands through the dispatcher, on the headless shell, with fake
// platform services: sessions, guards, manual targets, tickets and the probe's answers.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/src/native_lan/darwin_dns.h"
#include "core/src/native_lan/lan_broker.h"
#include "core/src/ops/uuid.h"
#include "core/src/system_sha256.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_device_http.h"
#include "tests/fakes/fake_dns_sd.h"
#include "tests/fakes/fake_net_interfaces.h"
#include "tests/fakes/fake_network_store.h"
#include "tests/fakes/fast_clock.h"
#include "tests/support/headless_app.h"

namespace quillora::core::lan {
namespace {

using namespace quillora::testing;
using namespace std::chrono_literals;

// A canonical version 4 UUID that no test begins a session with, for calls that must pass the
// format check but match nothing.
constexpr const char* kOp = "8a1f3c52-6b7d-4e2a-9c3b-1d2e3f4a5b6c";

// Every session needs a fresh id, because an operation id that was used before is refused even
// after its session was cancelled.
std::string new_op() {
    return ops::new_uuid_v4();
}

// Polls for at most about a second (200 times 5 ms) and then returns either way. The watcher flag
// is not tied to one fixture, so a watcher left from an earlier session could otherwise reach into
// the next one.
void wait_for_watcher_to_end() {
    for (int i = 0; i < 200 && epoch_watcher_running(); ++i) std::this_thread::sleep_for(5ms);
}

// Runs the real commands in a headless app whose LAN broker is given fake services. The tests
// steer those services through the members: they script HTTP and DNS-SD answers, change the
// interface list, send network notifications and move the clock.
class LanCommands : public ::testing::Test {
  protected:
    // The clock is a parameter so that a derived fixture can pass one that runs by itself; the
    // default moves when a test advances it.
    explicit LanCommands(std::shared_ptr<platform::Clock> c = std::make_shared<FakeClock>())
        : clock(std::move(c)) {
        wait_for_watcher_to_end();
        // One private /24 on index 4. The tests' addresses, expected interface index and DNS-SD
        // script keys all follow from this entry.
        interfaces->set({FakeNetInterfaces::entry("eth0", "10.77.0.1", "255.255.255.0")}, {{"eth0", 4}});
        app::RunOptions options;
        // The fakes go into the broker's state while the app is being built, so they are in place
        // before the first command. The lambda captures this, which is why the other members must
        // already exist when the app is made.
        options.on_built = [this](const shell::AppHandle& a) {
            a->state<NativeLanBroker>()->platform =
                LanPlatform{clock, interfaces, store.factory(), dns, http};
        };
        app = std::make_unique<HeadlessApp>(std::move(options));
    }
    ~LanCommands() override {
        // The app goes first and the watcher is waited for after it. Left to member destruction,
        // the app would end only after this body, and so after the wait.
        app.reset();
        wait_for_watcher_to_end();
    }

    // Valid only while the clock really is a FakeClock. LanDiscoverCommand passes a different
    // type, so its tests must not call this.
    FakeClock& fake() { return static_cast<FakeClock&>(*clock); }

    // {"ok": V} or {"err": V} of one call.
    Json call(const std::string& command, const Json& args, const std::string& window = "main") {
        auto a = app->call(command, args, window);
        Json out = Json::object();
        // An error may parse to an object with a code or to a plain string; the string form is the
        // shell's refusal of the arguments.
        out[a.kind == shell::Answer::Kind::Error ? "err" : "ok"] = Json::parse(a.json);
        return out;
    }
    // Gives "" for a success and also for a string error, so an empty code alone does not prove
    // that the call succeeded.
    std::string code_of(const Json& answer) {
        return answer.contains("err") && answer["err"].is_object() ? answer["err"]["code"].get<std::string>()
                                                                   : "";
    }
    // Begins a session; its generation.
    std::string begin(const std::string& op) {
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and can't be
        // used in a function that returns one.
        auto r = call("native_lan_begin", {{"operationId", op}});
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        return r["ok"]["generation"];
    }
    Json manual(const std::string& op, const std::string& gen, const std::string& address) {
        return call("native_lan_manual_target",
                    {{"operationId", op}, {"generation", gen}, {"address", address}});
    }
    Json probe(const std::string& op, const std::string& gen, const std::string& ticket) {
        return call("native_lan_probe", {{"operationId", op}, {"generation", gen}, {"ticket", ticket}});
    }
    Json cancel(const std::string& op, const std::string& gen) {
        return call("native_lan_cancel", {{"operationId", op}, {"generation", gen}});
    }
    // A fresh session with one manual device; (op, gen, ticket).
    std::tuple<std::string, std::string, std::string> ticketed(
        const std::string& address = "10.77.0.2:8080") {
        // Loops call this right after a session was closed, when its watcher may still be
        // finishing.
        wait_for_watcher_to_end();
        const std::string op = new_op();
        const std::string gen = begin(op);
        auto d = manual(op, gen, address);
        EXPECT_TRUE(d.contains("ok")) << d.dump();
        return {op, gen, d["ok"]["devices"][0]["ticket"]};
    }
    // Sends a call without waiting for its answer.
    std::future<shell::Answer> start_call(const std::string& command, const Json& args) {
        // The promise is shared with the callback, which may run after this function has returned.
        auto p = std::make_shared<std::promise<shell::Answer>>();
        auto f = p->get_future();
        app->backend().invoke_from("main", command, args.dump(),
                                   [p](shell::Answer a) { p->set_value(std::move(a)); });
        return f;
    }
    // Moves the main window in or out of the foreground. Commands that start or advance a session
    // need it visible, focused and not minimized, all at once.
    void set_main(bool visible, bool focused, bool minimized) {
        auto w = app->backend().headless_window("main");
        w->set_visible(visible);
        w->set_focused(focused);
        w->set_minimized(minimized);
    }

    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<FakeNetInterfaces> interfaces = std::make_shared<FakeNetInterfaces>();
    FakeNetworkStore store;
    std::shared_ptr<FakeDnsSd> dns = std::make_shared<FakeDnsSd>();
    std::shared_ptr<FakeDeviceHttp> http = std::make_shared<FakeDeviceHttp>();
    // Declared last so that, when members are destroyed, the app goes before the fakes it uses.
    std::unique_ptr<HeadlessApp> app;
};

TEST_F(LanCommands, CapabilitiesAnswerTheMainWindowOnly) {
    set_main(true, false, true);  // only the label counts
    auto r = call("native_lan_capabilities", Json::object());
    ASSERT_TRUE(r.contains("ok"));
    EXPECT_EQ(r["ok"]["version"], 2);
    EXPECT_EQ(r["ok"]["limitations"].size(), 5u);
    // "limitations" sorts before "version", so this passes only when the answer keeps its written
    // key order.
    EXPECT_EQ(r["ok"].begin().key(), "version");
    app->on_main([&] { app->backend().open_window("other"); });
    EXPECT_EQ(call("native_lan_capabilities", Json::object(), "other").dump(),
              R"({"err":{"code":"FOREGROUND_REQUIRED","message":"请在 Quillora 主窗口前台操作"}})");
    // The main window is minimized here, so this also shows that cancel does not need the
    // foreground.
    EXPECT_EQ(code_of(cancel(kOp, kOp)), "");  // from main: a well-formed pair of no session is false
    // The same pair from another window is refused, so the window check does not depend on whether
    // a session exists.
    EXPECT_EQ(code_of(call("native_lan_cancel", {{"operationId", kOp}, {"generation", kOp}}, "other")),
              "FOREGROUND_REQUIRED");
}

TEST_F(LanCommands, BeginReceiptAndOperationIdRules) {
    const std::string op = new_op();
    auto r = call("native_lan_begin", {{"operationId", op}});
    ASSERT_TRUE(r.contains("ok"));
    EXPECT_EQ(r["ok"]["operationId"], op);
    EXPECT_TRUE(ops::is_canonical_uuid_v4(r["ok"]["generation"].get<std::string>()));
    // An upper bound only: 180000 ms is the full three-minute life of a session.
    EXPECT_LE(r["ok"]["remainingMs"].get<std::uint64_t>(), 180000u);
    // The id is fresh, so the refusal can come only from the session that is still open.
    EXPECT_EQ(code_of(call("native_lan_begin", {{"operationId", new_op()}})), "BUSY");

    std::string upper = new_op();
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The first session is still open, yet the answer is not BUSY: the id format is checked before
    // the slot.
    EXPECT_EQ(code_of(call("native_lan_begin", {{"operationId", upper}})), "INVALID_OPERATION");

    // Frees the slot, so that the next refusal is due to the reused id and not to an open session.
    EXPECT_EQ(cancel(op, r["ok"]["generation"])["ok"], true);
    EXPECT_EQ(code_of(call("native_lan_begin", {{"operationId", op}})), "INVALID_OPERATION");  // used before
    const std::string second = new_op();
    begin(second);
    // 181 s is one second beyond the session's 180 s life.
    fake().advance(181s);  // the expired session is removed by the next begin
    EXPECT_TRUE(call("native_lan_begin", {{"operationId", new_op()}}).contains("ok"));
}

// Separates the two ways a cancel can miss: well-formed ids that match no session answer false,
// while malformed ids are an error.
TEST_F(LanCommands, CancelAnswers) {
    const std::string op = new_op();
    const std::string gen = begin(op);
    // The mismatch must leave the session in place; the matching cancel further down still finds
    // it.
    EXPECT_EQ(cancel(op, new_op())["ok"], false);  // wrong but canonical generation
    EXPECT_EQ(code_of(cancel(op, "not-a-uuid")), "INVALID_OPERATION");
    EXPECT_EQ(code_of(cancel(op, "8a1f3c52-6b7d-1e2a-9c3b-1d2e3f4a5b6c")), "INVALID_OPERATION");  // version 1
    fake().advance(200s);  // expired, still in the slot: a matching cancel removes it
    EXPECT_EQ(cancel(op, gen)["ok"], true);
    // The slot is empty now, so repeating a cancel is harmless and answers false.
    EXPECT_EQ(cancel(op, gen)["ok"], false);
}

TEST_F(LanCommands, StepsNeedTheForegroundMainWindow) {
    // Each row breaks exactly one condition: hidden, unfocused, minimized. The other two hold, so
    // every check is tested by itself.
    for (auto [v, f, m] : {std::tuple{false, true, false}, {true, false, false}, {true, true, true}}) {
        set_main(v, f, m);
        EXPECT_EQ(code_of(call("native_lan_begin", {{"operationId", new_op()}})), "FOREGROUND_REQUIRED");
    }
    set_main(true, true, false);
    const std::string op = new_op();
    const std::string gen = begin(op);
    // Visible and focused stay true; minimizing alone is enough to refuse a step of an open
    // session.
    set_main(true, true, true);
    EXPECT_EQ(code_of(manual(op, gen, "10.77.0.2")), "FOREGROUND_REQUIRED");
    set_main(true, true, false);
    EXPECT_TRUE(
        manual(op, gen, "10.77.0.2").contains("ok"));  // refused before the claim: the session is intact
}

// The first accepted target claims the session's single search. The claim stays used, so neither a
// second address nor a discovery can follow in the same session.
TEST_F(LanCommands, ManualTargetIssuesOneTicketOnce) {
    const std::string op = new_op();
    const std::string gen = begin(op);
    auto r = manual(op, gen, "10.77.0.2");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["operationId"], op);
    EXPECT_EQ(r["ok"]["truncated"], false);
    ASSERT_EQ(r["ok"]["devices"].size(), 1u);
    const Json& d = r["ok"]["devices"][0];
    EXPECT_TRUE(ops::is_canonical_uuid_v4(d["ticket"].get<std::string>()));
    EXPECT_EQ(d["name"], "手动扫描设备候选");
    EXPECT_EQ(d["address"], "10.77.0.2");
    // No port was typed, so the default 80 applies.
    EXPECT_EQ(d["port"], 80);
    EXPECT_EQ(d["interfaceIndex"], 4);
    EXPECT_EQ(d["source"], "manual");
    EXPECT_EQ(d["capabilityState"], "unverified");
    EXPECT_EQ(code_of(manual(op, gen, "10.77.0.3")), "BUSY");
    EXPECT_EQ(code_of(call("native_lan_discover", {{"operationId", op}, {"generation", gen}})), "BUSY");
}

TEST_F(LanCommands, TypedAddressesThatAreRefused) {
    // Before the claim: the session stays.
    const std::string op = new_op();
    const std::string gen = begin(op);
    // A public address, port zero, a leading space and a leading zero all fail on the text alone,
    // before interfaces matter. One session serves all four because none of them closes it.
    for (const char* a : {"8.8.8.8", "10.77.0.2:0", " 10.77.0.2", "10.077.0.2"})
        EXPECT_EQ(code_of(manual(op, gen, a)), "INVALID_ADDRESS") << a;
    // After the claim: the session is closed.
    EXPECT_EQ(code_of(manual(op, gen, "10.77.0.1")), "INVALID_ADDRESS");  // the interface's own
    // False because the refusal above already closed the session. That refusal was INVALID_ADDRESS
    // and not INVALID_OPERATION, which shows the session had survived the four bad texts.
    EXPECT_EQ(cancel(op, gen)["ok"], false);
    // The network address, the broadcast address and an address in no interface's subnet. They are
    // well-formed, so they fail only after the claim, and each needs a session of its own.
    for (const char* a : {"10.77.0.0", "10.77.0.255", "192.168.9.9"}) {
        wait_for_watcher_to_end();
        const std::string o = new_op();
        const std::string g = begin(o);
        EXPECT_EQ(code_of(manual(o, g, a)), "INVALID_ADDRESS") << a;
        EXPECT_EQ(cancel(o, g)["ok"], false);
    }
}

TEST_F(LanCommands, ProbeAnswersTheDocumentOnceAndTheTicketIsGone) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<scan:ScannerCapabilities/>";
    // Status, declared length, content encoding, then body chunks. The body is cut after 10 bytes,
    // so the answer is right only if the chunks are joined in order before hashing and checking.
    http->script({200, xml.size(), std::nullopt, {xml.substr(0, 10), xml.substr(10)}});
    auto [op, gen, ticket] = ticketed();
    auto r = probe(op, gen, ticket);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["xml"], xml);
    EXPECT_EQ(r["ok"]["sha256"], sha256_hex(std::string_view(xml)));
    EXPECT_EQ(r["ok"]["byteLength"], xml.size());
    EXPECT_EQ(r["ok"]["ticket"], ticket);
    auto reqs = http->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].url, "http://10.77.0.2:8080/eSCL/ScannerCapabilities");
    // The request must leave through the interface the ticket was bound to, from that interface's
    // own address, and not by whatever route the system would pick.
    EXPECT_EQ(reqs[0].interface_name, "eth0");
    EXPECT_EQ(reqs[0].local_ipv4, ipv4("10.77.0.1"));
    // INVALID_TICKET and not INVALID_OPERATION: the ticket is used up, but its session still
    // exists.
    EXPECT_EQ(code_of(probe(op, gen, ticket)), "INVALID_TICKET");
    EXPECT_EQ(cancel(op, gen)["ok"], true);  // a success leaves the session open
}

// Any failure of a started probe closes its session, whatever the cause. The first bool of
// DeviceHttpError decides between TIMEOUT and TRANSPORT_FAILED.
TEST_F(LanCommands, ProbeFailuresCloseTheSession) {
    using platform::DeviceHttpError;
    const std::string mib(1024 * 1024, 'a');
    // The size limit is tried twice: once by a declared length of 1048577, and once undeclared,
    // where the extra byte is found only while reading. The NUL case gives its length, 8, because
    // a plain literal would end at the NUL. In "\xc3\x28" a two-byte UTF-8 lead is followed by a
    // byte that can't continue it. The last row fails after a chunk has already arrived.
    struct Case {
        ScriptedResponse response;
        const char* code;
    } cases[] = {
        {{302, 0}, "HTTP_REJECTED"},
        {{204, 0}, "HTTP_REJECTED"},
        {{500, 3, std::nullopt, {"err"}}, "HTTP_REJECTED"},
        {{200, mib.size() + 1}, "INVALID_CAPABILITIES"},
        {{200, std::nullopt, std::nullopt, {mib, "a"}}, "INVALID_CAPABILITIES"},
        {{200, 0}, "INVALID_CAPABILITIES"},
        {{200, std::nullopt, "gzip", {"<x/>"}}, "INVALID_CAPABILITIES"},
        {{200, std::nullopt, "Identity", {"<x/>"}}, "INVALID_CAPABILITIES"},
        {{200, std::nullopt, std::nullopt, {std::string("<x>\0</x>", 8)}}, "INVALID_CAPABILITIES"},
        {{200, std::nullopt, std::nullopt, {"\xc3\x28"}}, "INVALID_CAPABILITIES"},
        {{200, std::nullopt, std::nullopt, {"<!doctype x><x/>"}}, "INVALID_CAPABILITIES"},
        {{200, std::nullopt, std::nullopt, {}, DeviceHttpError{true, "timed out"}}, "TIMEOUT"},
        {{200, std::nullopt, std::nullopt, {}, DeviceHttpError{false, "refused"}}, "TRANSPORT_FAILED"},
        {{200, std::nullopt, std::nullopt, {"<x>"}, std::nullopt, DeviceHttpError{false, "reset"}},
         "TRANSPORT_FAILED"},
    };
    // Every case closes its session, so each one begins anew with its own ticket.
    for (const auto& c : cases) {
        http->script(c.response);
        auto [op, gen, ticket] = ticketed();
        EXPECT_EQ(code_of(probe(op, gen, ticket)), c.code) << c.response.status;
        EXPECT_EQ(cancel(op, gen)["ok"], false) << c.code;  // closed
        // The session is looked up before the ticket, so a closed session answers
        // INVALID_OPERATION.
        EXPECT_EQ(code_of(probe(op, gen, ticket)), "INVALID_OPERATION");
    }
    // The accepted edge: exactly 1048576 bytes, with the encoding in lower case. "Identity" with a
    // capital is refused in the table above.
    http->script({200, mib.size(), "identity", {mib}});
    auto [op, gen, ticket] = ticketed();
    EXPECT_EQ(probe(op, gen, ticket)["ok"]["byteLength"], mib.size());
}

TEST_F(LanCommands, SecondProbeWhileOneRunsIsBusy) {
    std::promise<void> release;
    // A shared future can be copied into the hook, which an ordinary future can't.
    auto released = release.get_future().share();
    std::promise<void> sent;
    // The hook runs inside the fake request: it reports that the request is out and then blocks,
    // which holds the first probe open for as long as the test wants.
    http->script({200, std::nullopt, std::nullopt, {"<x/>"}, std::nullopt, std::nullopt, [&, released] {
                      sent.set_value();
                      released.wait();
                  }});
    const std::string op = new_op();
    const std::string gen = begin(op);
    // The address is typed once; a second session is not needed for a second ticket of this one.
    auto d = manual(op, gen, "10.77.0.2");
    const std::string ticket = d["ok"]["devices"][0]["ticket"];
    auto first =
        start_call("native_lan_probe", {{"operationId", op}, {"generation", gen}, {"ticket", ticket}});
    // Without this wait the second probe could arrive first and take the ticket itself.
    sent.get_future().wait();
    // BUSY and not INVALID_TICKET: while a probe is running, that is what the second caller is
    // told.
    EXPECT_EQ(code_of(probe(op, gen, ticket)), "BUSY");
    // Must come before first.get(), which otherwise waits forever on the blocked hook.
    release.set_value();
    EXPECT_NE(first.get().kind, shell::Answer::Kind::Error);
}

TEST_F(LanCommands, NetworkChangeDuringAProbeEndsTheSession) {
    // The scripted answer is a good document, so only the notification can make this probe fail.
    // The pause inside the hook gives the watcher time to handle it before the response is
    // returned.
    http->script({200, std::nullopt, std::nullopt, {"<x/>"}, std::nullopt, std::nullopt, [&] {
                      store.notify(std::vector<std::string>{"State:/Network/Interface/eth0/IPv4"});
                      std::this_thread::sleep_for(150ms);
                  }});
    auto [op, gen, ticket] = ticketed();
    EXPECT_EQ(code_of(probe(op, gen, ticket)), "NETWORK_CHANGED");
    EXPECT_EQ(cancel(op, gen)["ok"], false);
}

// No notification is sent here. The probe itself must compare the present interface list with the
// one from when the ticket was made.
TEST_F(LanCommands, InterfaceListChangedSinceBindingIsANetworkChange) {
    auto [op, gen, ticket] = ticketed();
    // eth0 is unchanged and eth1 lies in a different subnet, yet the ticket is refused: any
    // difference in the list counts, not just one on the bound interface.
    interfaces->set({FakeNetInterfaces::entry("eth0", "10.77.0.1", "255.255.255.0"),
                     FakeNetInterfaces::entry("eth1", "10.78.0.1", "255.255.255.0")},
                    {{"eth0", 4}, {"eth1", 5}});
    EXPECT_EQ(code_of(probe(op, gen, ticket)), "NETWORK_CHANGED");
    // The comparison comes before the request, so nothing was sent to the device.
    EXPECT_TRUE(http->requests().empty());
}

TEST_F(LanCommands, LostNotificationsEndTheSession) {
    auto [op, gen, ticket] = ticketed();
    // An empty optional stands for lost notifications, where the changed keys are unknown. It has
    // to be treated as if the network had changed.
    store.notify(std::nullopt);
    // Gives the watcher time to act. The session is then gone before the probe starts, which is
    // why the code differs from a change during a running probe.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(code_of(probe(op, gen, ticket)), "INVALID_OPERATION");  // expired away by the lookup
}

TEST_F(LanCommands, PoisonedStateRunningDiscoveryAndArgumentErrors) {
    auto broker = app->app()->state<NativeLanBroker>();
    // Sets the flag directly, as if a holder of the lock had failed. Begin and cancel must both
    // refuse instead of working on state that may be half changed.
    broker->lock.poisoned.store(true);
    EXPECT_EQ(call("native_lan_begin", {{"operationId", new_op()}}).dump(),
              R"({"err":{"code":"STATE_UNAVAILABLE","message":"本地设备操作失败；未自动重试"}})");
    EXPECT_EQ(code_of(cancel(kOp, kOp)), "STATE_UNAVAILABLE");
    broker->lock.poisoned.store(false);

    // The flag is shared beyond this fixture's app, so it has to be cleared again or later tests
    // would find discovery busy.
    discovery_running().store(true);  // a discovery task of a closed session still finishing
    // No session is open, so BUSY comes from the flag alone.
    EXPECT_EQ(code_of(call("native_lan_begin", {{"operationId", new_op()}})), "BUSY");
    discovery_running().store(false);

    // A missing or mistyped argument is the shell's own refusal, not a LanError.
    auto missing = call("native_lan_begin", Json::object());
    ASSERT_TRUE(missing["err"].is_string()) << missing.dump();
    EXPECT_NE(missing["err"].get<std::string>().find("operationId"), std::string::npos);
    // The number 5 is the wrong type for operationId, and the error is again a plain string
    // without a code.
    EXPECT_TRUE(call("native_lan_cancel", {{"operationId", 5}, {"generation", kOp}})["err"].is_string());
}

// Discovery through the command, with the scripted DNS-SD service and a clock twice as fast.
class LanDiscoverCommand : public LanCommands {
  protected:
    // A clock that runs by itself lets the discovery waits pass without the test advancing time
    // from another thread.
    LanDiscoverCommand() : LanCommands(std::make_shared<FastClock>(2)) {}
};

TEST_F(LanDiscoverCommand, DiscoverTicketsTheScannerAndRefusesASecondDiscover) {
    // The three scripts form a chain on interface index 4: browsing yields the service name,
    // resolving that name yields host and port, and looking up the host yields the address. Each
    // key must equal the previous step's result, or the device never becomes complete.
    dns->browse_script[4] = {{dns::kFlagsAdd, 4, "Office Scanner"}};
    dns->resolve_script[{"Office Scanner", 4}] = {{4, "office.local.", 8080}};
    dns->addr_script[{"office.local.", 4}] = {{dns::kFlagsAdd, 4, "office.local.", ipv4("10.77.0.9")}};
    const std::string op = new_op();
    const std::string gen = begin(op);
    auto r = call("native_lan_discover", {{"operationId", op}, {"generation", gen}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    ASSERT_EQ(r["ok"]["devices"].size(), 1u);
    EXPECT_EQ(r["ok"]["devices"][0]["name"], "Office Scanner");
    EXPECT_EQ(r["ok"]["devices"][0]["source"], "bonjour");
    EXPECT_EQ(r["ok"]["devices"][0]["address"], "10.77.0.9");
    // The flag must be clear by the time the answer arrives, or the next begin would be refused as
    // BUSY.
    EXPECT_FALSE(discovery_running().load());
    // The session is open and no discovery is running; BUSY comes from the claim, which the first
    // discovery used up.
    EXPECT_EQ(code_of(call("native_lan_discover", {{"operationId", op}, {"generation", gen}})), "BUSY");
    http->script({200, std::nullopt, std::nullopt, {"<x/>"}});
    // A discovered ticket goes through the same probe as a manual one.
    EXPECT_TRUE(probe(op, gen, r["ok"]["devices"][0]["ticket"]).contains("ok"));
}

TEST_F(LanDiscoverCommand, CancelDuringTheWaitAnswersCancelled) {
    // The service is announced but nothing is scripted to resolve it, so the call is still waiting
    // when the cancel comes.
    dns->browse_script[4] = {{dns::kFlagsAdd, 4, "svc"}};
    const std::string op = new_op();
    const std::string gen = begin(op);
    auto answer = start_call("native_lan_discover", {{"operationId", op}, {"generation", gen}});
    std::this_thread::sleep_for(100ms);
    // Cancel answers true at once, from a second call, while the discovery call is still pending.
    EXPECT_EQ(cancel(op, gen)["ok"], true);
    auto a = answer.get();
    // This is the raw answer, without the "err" wrapper that call() adds, so the code is at the
    // top level.
    EXPECT_EQ(Json::parse(a.json)["code"], "CANCELLED");
    wait_for_watcher_to_end();
    // Shows that the cancelled discovery left neither an occupied slot nor a set running flag.
    EXPECT_TRUE(call("native_lan_begin", {{"operationId", new_op()}}).contains("ok"));
}

TEST_F(LanDiscoverCommand, LosingTheForegroundDuringTheWaitClosesTheSession) {
    dns->browse_script[4] = {{dns::kFlagsAdd, 4, "svc"}};
    const std::string op = new_op();
    const std::string gen = begin(op);
    auto answer = start_call("native_lan_discover", {{"operationId", op}, {"generation", gen}});
    std::this_thread::sleep_for(100ms);
    // Minimized while the call waits: the foreground is checked during the wait too, not just at
    // its start.
    set_main(true, true, true);
    EXPECT_EQ(Json::parse(answer.get().json)["code"], "FOREGROUND_REQUIRED");
    set_main(true, true, false);
    // The window is back in front, but the session stays closed; regaining the foreground does not
    // revive it.
    EXPECT_EQ(cancel(op, gen)["ok"], false);
}

}  // namespace
}  // namespace quillora::core::lan
