// The local-network commands on a real network: inside the namespaces that netns_env.sh builds,
// with a real mDNS daemon, a peer that publishes an eSCL service and a scripted device server.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/src/native_lan/lan_broker.h"
#include "core/src/ops/uuid.h"
#include "tests/support/headless_app.h"

namespace quillora::core::lan {
namespace {

using namespace std::chrono_literals;

// readlink writes no terminator, so the string is built from the returned length. A failed call
// (-1) and an empty target both give "", which SetUp refuses before it compares namespaces.
std::string read_link(const char* path) {
    char buf[256] = {};
    const ssize_t n = readlink(path, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A failed ASSERT returns from this helper alone: the test is marked failed, but its caller goes
// on with the next step, so a restoring command further down still runs.
void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Counts the log lines that open with this port and the exact capabilities request. The file is
// read afresh on each call and also holds the requests of earlier tests, so callers compare a
// count taken before a step with one taken after it. A log that cannot be opened counts as 0.
int escl_requests(int port) {
    std::ifstream log(std::string(std::getenv("QUILLORA_LAN_WORK")) + "/escl.log");
    int n = 0;
    for (std::string line; std::getline(log, line);)
        if (line.starts_with(std::to_string(port) + " GET /eSCL/ScannerCapabilities HTTP/1.1")) ++n;
    return n;
}

// The space after the port is part of the match, so a shorter number cannot match the start of a
// longer one. Gives "" when the port has no line yet.
std::string last_request(int port) {
    std::ifstream log(std::string(std::getenv("QUILLORA_LAN_WORK")) + "/escl.log");
    std::string last;
    for (std::string line; std::getline(log, line);)
        if (line.starts_with(std::to_string(port) + " ")) last = line;
    return last;
}

class Netns : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so no command or ip change runs on a
    // network the suite did not make. TearDown still runs then, with app empty, which its reset
    // allows.
    void SetUp() override {
        // Never on the host's network: the suite runs only inside the namespaces it made.
        ASSERT_NE(std::getenv("QUILLORA_LAN_PEER_PID"), nullptr) << "run through tests/lan/netns_env.sh";
        const char* host = std::getenv("QUILLORA_HOST_NETNS");
        ASSERT_TRUE(host != nullptr && *host != '\0');
        ASSERT_FALSE(read_link("/proc/self/ns/net").empty());
        // The link target names the network namespace this process is in. If it equals the value
        // passed in for the host, the process never left the host's namespace.
        ASSERT_NE(read_link("/proc/self/ns/net"), host);
        idle();
        app = std::make_unique<testing::HeadlessApp>();
    }
    // The app goes first and the wait follows, so that a watcher still winding down does not meet
    // the next test.
    void TearDown() override {
        app.reset();
        idle();
    }
    // Waits at most 200 x 5 ms, about 1 s, for the epoch watcher to end. There can be one watcher
    // at a time, so a session begun too early would find the place taken. Running out of time is
    // not reported here; it shows up in the begin that follows.
    static void idle() {
        for (int i = 0; i < 200 && epoch_watcher_running(); ++i) std::this_thread::sleep_for(5ms);
    }

    // Wraps the answer as {"ok": ...} or {"err": ...}, so a test can tell success from failure
    // with contains() and still print the whole reply when a check fails.
    Json call(const std::string& command, const Json& args) {
        auto a = app->call(command, args);
        Json out = Json::object();
        out[a.kind == shell::Answer::Kind::Error ? "err" : "ok"] = Json::parse(a.json);
        return out;
    }
    // Gives "" for a success and also for an error that carries no code. The table of probe
    // failures relies on the first: its "" stands for success.
    static std::string code(const Json& r) { return r.contains("err") ? r["err"].value("code", "") : ""; }
    // The caller picks the operation id and the backend answers with the generation; the later
    // commands of a session send both. The wait comes first because some tests open several
    // sessions in a row, and the watcher of the last one may still be ending.
    std::pair<std::string, std::string> begin() {
        idle();
        const std::string op = ops::new_uuid_v4();
        auto r = call("native_lan_begin", {{"operationId", op}});
        EXPECT_TRUE(r.contains("ok")) << r.dump();
        return {op, r["ok"]["generation"]};
    }
    Json manual(const std::pair<std::string, std::string>& s, const std::string& address) {
        return call("native_lan_manual_target",
                    {{"operationId", s.first}, {"generation", s.second}, {"address", address}});
    }
    Json probe(const std::pair<std::string, std::string>& s, const std::string& ticket) {
        return call("native_lan_probe",
                    {{"operationId", s.first}, {"generation", s.second}, {"ticket", ticket}});
    }
    // The answer doubles as a check on the session: true when it was still open and this call
    // ended it, false when a failure or a network change had already closed it.
    Json cancel(const std::pair<std::string, std::string>& s) {
        return call("native_lan_cancel", {{"operationId", s.first}, {"generation", s.second}});
    }
    // A session with one typed device; the session and the device's ticket.
    std::pair<std::pair<std::string, std::string>, std::string> typed(const std::string& address) {
        auto s = begin();
        auto r = manual(s, address);
        EXPECT_TRUE(r.contains("ok")) << address << " " << r.dump();
        // A refused address gives an empty ticket instead of an exception, so the test goes on and
        // reports the failure through its own checks.
        return {s, r.contains("ok") ? r["ok"]["devices"][0]["ticket"].get<std::string>() : ""};
    }

    std::unique_ptr<testing::HeadlessApp> app;
};

TEST_F(Netns, DiscoveryFindsThePeersScannerAndProbesIt) {
    auto s = begin();
    auto d = call("native_lan_discover", {{"operationId", s.first}, {"generation", s.second}});
    ASSERT_TRUE(d.contains("ok")) << d.dump();
    ASSERT_EQ(d["ok"]["devices"].size(), 1u) << d.dump();
    const Json& dev = d["ok"]["devices"][0];
    EXPECT_EQ(dev["name"], "Quillora Test Scanner");
    EXPECT_EQ(dev["address"], "10.77.0.2");
    EXPECT_EQ(dev["port"], 8080);
    // The index is looked up at run time, since the kernel assigns it when the interface is made
    // in the namespace.
    EXPECT_EQ(dev["interfaceIndex"], if_nametoindex("eth0"));
    EXPECT_EQ(dev["source"], "bonjour");
    EXPECT_EQ(d["ok"]["truncated"], false);

    // Taken after the discovery, so the +1 below shows that the probe sends exactly one request.
    const int before = escl_requests(8080);
    auto p = probe(s, dev["ticket"]);
    ASSERT_TRUE(p.contains("ok")) << p.dump();
    EXPECT_NE(p["ok"]["xml"].get<std::string>().find("Quillora Test Scanner"), std::string::npos);
    EXPECT_EQ(p["ok"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(escl_requests(8080), before + 1);
    const std::string req = last_request(8080);
    EXPECT_NE(req.find("Accept-Encoding: identity"), std::string::npos) << req;
    EXPECT_NE(req.find("Accept: application/xml, text/xml"), std::string::npos) << req;
    // A successful probe leaves the session open, so there is still something to cancel.
    EXPECT_EQ(cancel(s)["ok"], true);
}

// An mDNS daemon that stops answering mid-browse (its own, which the client library talks to over
// the bus, or the peer's on the wire) cannot hold a discovery past its 8 s bound, and the session
// answers its next step at once.
TEST_F(Netns, DiscoveryStaysWithinItsBoundWhenADaemonStopsAnswering) {
    for (const char* which : {"QUILLORA_LAN_AVAHI_PID", "QUILLORA_LAN_PEER_AVAHI_PID"}) {
        const char* pid_text = std::getenv(which);
        ASSERT_NE(pid_text, nullptr) << which;
        const pid_t daemon = std::atoi(pid_text);
        // The two rounds stop the daemon early (300 ms) and late (1.5 s) in the browse window.
        for (int round = 0; round < 2; ++round) {
            auto s = begin();
            std::promise<shell::Answer> answer;
            const auto started = std::chrono::steady_clock::now();
            // call() returns the answer itself and would hold this thread until then. Handing the
            // answer to a promise leaves the thread free to stop the daemon while the discovery
            // runs.
            app->backend().invoke_from("main", "native_lan_discover",
                                       Json{{"operationId", s.first}, {"generation", s.second}}.dump(),
                                       [&](shell::Answer a) { answer.set_value(std::move(a)); });
            std::this_thread::sleep_for(round == 0 ? 300ms : 1500ms);  // inside the 2 s browse window
            ASSERT_EQ(::kill(daemon, SIGSTOP), 0) << which;
            auto f = answer.get_future();
            // The wait is longer than the 8 s bound, so a late answer is still measured, and a
            // hang ends here instead of blocking the suite.
            const bool in_time = f.wait_for(9s) == std::future_status::ready;
            const auto took = std::chrono::steady_clock::now() - started;
            // Sent while the daemon is still stopped, to show that the session does not need it to
            // answer.
            const auto cancelled = in_time ? cancel(s) : Json();
            // Resumed before the result is asserted. With the order reversed, a failed assertion
            // would leave the daemon frozen for the rest of the suite.
            ASSERT_EQ(::kill(daemon, SIGCONT), 0) << which;
            ASSERT_TRUE(in_time) << which;
            EXPECT_LT(took, 8500ms) << which;
            const Json r = Json::parse(f.get().json);
            // A discovery that still succeeds is accepted too; the codes are checked only when
            // there is an error.
            if (r.is_object() && r.contains("code")) {
                EXPECT_TRUE(r["code"] == "DISCOVERY_FAILED" || r["code"] == "TIMEOUT") << which << r.dump();
            }
            // Just the fact of an answer is checked. Its value may be true or false, depending on
            // whether the discovery had already closed the session.
            EXPECT_TRUE(cancelled.contains("ok")) << which << cancelled.dump();
        }
    }
    // Resumed, the daemons serve the next discovery as before.
    std::this_thread::sleep_for(500ms);
    auto s = begin();
    auto d = call("native_lan_discover", {{"operationId", s.first}, {"generation", s.second}});
    EXPECT_TRUE(d.contains("ok")) << d.dump();
    EXPECT_EQ(d["ok"]["devices"].size(), 1u) << d.dump();
    EXPECT_EQ(cancel(s)["ok"], true);
}

TEST_F(Netns, TypedAddressOnAndOffTheSubnet) {
    // Proxy settings of the environment are not consulted: this one would refuse the connection.
    setenv("http_proxy", "http://10.77.0.2:8099", 1);
    setenv("ALL_PROXY", "http://10.77.0.2:8099", 1);
    auto [s, ticket] = typed("10.77.0.2:8080");
    EXPECT_TRUE(probe(s, ticket).contains("ok"));
    // The environment belongs to the whole process, so the settings are taken back before the
    // later cases.
    unsetenv("http_proxy");
    unsetenv("ALL_PROXY");
    EXPECT_EQ(cancel(s)["ok"], true);
    // Private but on no attached subnet, or the interface's own or broadcast address: refused
    // after the claim, which closes the session.
    for (const char* off : {"10.78.0.5", "10.77.0.1", "10.77.0.255"}) {
        // Each address needs a session of its own, because the refusal ends the one it was typed
        // in.
        auto t = begin();
        EXPECT_EQ(code(manual(t, off)), "INVALID_ADDRESS") << off;
        EXPECT_EQ(cancel(t)["ok"], false) << off;
    }
    // The peer's address on the public network: refused as typed; the session stays.
    auto t = begin();
    EXPECT_EQ(code(manual(t, "192.0.2.2:8080")), "INVALID_ADDRESS");
    EXPECT_EQ(cancel(t)["ok"], true);
}

TEST_F(Netns, EachProbeFailureClosesTheSession) {
    struct Case {
        const char* address;
        const char* code;  // "" for success
    } cases[] = {
        {"10.77.0.2:8081", "INVALID_CAPABILITIES"},  // 1 MiB + 1 declared
        {"10.77.0.2:8083", ""},                      // text/html: the type is not judged
        {"10.77.0.2:8084", "INVALID_CAPABILITIES"},  // gzip
        {"10.77.0.2:8085", "HTTP_REJECTED"},         // redirect, not followed
        {"10.77.0.2:8086", "TRANSPORT_FAILED"},      // connection reset
        {"10.77.0.2:8087", "HTTP_REJECTED"},         // 500
        {"10.77.0.2:8088", ""},                      // exactly 1 MiB, chunked
        {"10.77.0.2:8099", "TRANSPORT_FAILED"},      // refused
        {"10.77.0.2:8082", "TIMEOUT"},               // accepts, never answers: the 5 s step
        {"10.77.0.99:8080", "TIMEOUT"},              // nobody there: the 2 s connection set-up
    };
    for (const auto& c : cases) {
        // The count for port 8080 must stand still through each case, as none of them is meant to
        // reach that port. It is read anew per case, so one failure does not spread to the next.
        const int followed = escl_requests(8080);
        auto [s, ticket] = typed(c.address);
        const auto started = std::chrono::steady_clock::now();
        auto r = probe(s, ticket);
        const auto took = std::chrono::steady_clock::now() - started;
        // The reply is cut to 200 characters because a successful case can carry a body of 1 MiB.
        EXPECT_EQ(code(r), c.code) << c.address << " " << r.dump().substr(0, 200);
        // Leaves 1 s of slack over the longest step, the 5 s wait for an answer.
        EXPECT_LT(took, 6s) << c.address;
        // The cancel is expected to find an open session exactly where the case expects success.
        EXPECT_EQ(cancel(s)["ok"], std::string(c.code).empty()) << c.address;
        EXPECT_EQ(escl_requests(8080), followed) << "a redirect was followed: " << c.address;
        if (std::string(c.address) == "10.77.0.2:8088") {
            EXPECT_EQ(r["ok"]["byteLength"], 1024 * 1024);
        }
    }
}

TEST_F(Netns, AnAddressRefreshThatChangesNothingKeepsTheSession) {
    auto [s, ticket] = typed("10.77.0.2:8080");
    // Sets the address the interface already has, and the next line raises a link that is already
    // up. The system may announce both, though nothing differs afterwards.
    sh("ip addr change 10.77.0.1/24 dev eth0 valid_lft forever preferred_lft forever");
    sh("ip link set eth0 up");
    // Gives the watcher time to take in the events. Had they counted as a change, the probe below
    // would be refused with INVALID_OPERATION.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(probe(s, ticket).contains("ok"));
    EXPECT_EQ(cancel(s)["ok"], true);
}

// Runs a probe of the silent port and changes the network while it waits.
class NetnsChange : public Netns {
  protected:
    // Port 8082 accepts and stays silent, so without a change the probe would end in TIMEOUT after
    // 5 s. An answer within 1 s of the change, with the code returned here, therefore comes from
    // the change itself.
    std::string probe_while(const std::string& change, const std::string& restore) {
        auto [s, ticket] = typed("10.77.0.2:8082");
        std::promise<shell::Answer> answer;
        app->backend().invoke_from(
            "main", "native_lan_probe",
            Json{{"operationId", s.first}, {"generation", s.second}, {"ticket", ticket}}.dump(),
            [&](shell::Answer a) { answer.set_value(std::move(a)); });
        // Lets the probe connect and start waiting before the network changes.
        std::this_thread::sleep_for(300ms);
        const auto changed_at = std::chrono::steady_clock::now();
        sh(change);
        auto f = answer.get_future();
        EXPECT_EQ(f.wait_for(2s), std::future_status::ready);
        const auto a = f.get();
        EXPECT_LT(std::chrono::steady_clock::now() - changed_at, 1s);
        // Runs after the answer is in, so that restoring the network cannot be what ended the
        // probe.
        sh(restore);
        EXPECT_EQ(cancel(s)["ok"], false);  // the change ended the session
        return Json::parse(a.json).value("code", "");
    }
};

TEST_F(NetnsChange, AddressRemovedDuringAProbe) {
    EXPECT_EQ(probe_while("ip addr del 10.77.0.1/24 dev eth0", "ip addr add 10.77.0.1/24 dev eth0"),
              "NETWORK_CHANGED");
}

TEST_F(NetnsChange, LinkDownDuringAProbe) {
    EXPECT_EQ(probe_while("ip link set eth0 down", "ip link set eth0 up"), "NETWORK_CHANGED");
}

// A router change and an MTU change on the active interface end the session as well.
TEST_F(NetnsChange, RouteAndMtuChangesDuringAProbe) {
    // The restore does nothing here: the default route stays in place so that the next line can
    // remove it as a change of its own.
    EXPECT_EQ(probe_while("ip route add default via 10.77.0.2 dev eth0", "true"), "NETWORK_CHANGED");
    EXPECT_EQ(probe_while("ip route del default via 10.77.0.2 dev eth0", "true"), "NETWORK_CHANGED");
    EXPECT_EQ(probe_while("ip route add 10.99.0.0/16 via 10.77.0.2 dev eth0", "ip route del 10.99.0.0/16"),
              "NETWORK_CHANGED");
    EXPECT_EQ(probe_while("ip link set eth0 mtu 1400", "ip link set eth0 mtu 1500"), "NETWORK_CHANGED");
}

TEST_F(NetnsChange, AnAddressAddedDuringDiscovery) {
    auto s = begin();
    std::promise<shell::Answer> answer;
    app->backend().invoke_from("main", "native_lan_discover",
                               Json{{"operationId", s.first}, {"generation", s.second}}.dump(),
                               [&](shell::Answer a) { answer.set_value(std::move(a)); });
    std::this_thread::sleep_for(500ms);  // inside the 2 s browse window
    // The old address stays and the new one is in the same subnet, so an addition alone is enough
    // to end the discovery.
    sh("ip addr add 10.77.0.60/24 dev eth0");
    auto f = answer.get_future();
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(Json::parse(f.get().json).value("code", ""), "NETWORK_CHANGED");
    sh("ip addr del 10.77.0.60/24 dev eth0");
    EXPECT_EQ(cancel(s)["ok"], false);
}

TEST_F(NetnsChange, AChangeBeforeTheProbeRemovesTheSession) {
    auto [s, ticket] = typed("10.77.0.2:8080");
    sh("ip addr add 10.77.0.50/24 dev eth0");
    std::this_thread::sleep_for(200ms);
    // No command was running when the address was added, so nothing could answer NETWORK_CHANGED.
    // The session is simply gone, and the probe is told that its operation is not valid.
    EXPECT_EQ(code(probe(s, ticket)), "INVALID_OPERATION");
    sh("ip addr del 10.77.0.50/24 dev eth0");
}

}  // namespace
}  // namespace quillora::core::lan
