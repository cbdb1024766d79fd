// DNS-SD discovery against a scripted service: which answers make a device, the limits, the
// errors and the guards. The clock runs ten times faster than real time, so the 2 s browse
// window passes in 200 ms.
#include <gtest/gtest.h>

#include "core/src/native_lan/darwin_dns.h"
#include "tests/fakes/fake_dns_sd.h"
#include "tests/fakes/fake_net_interfaces.h"
#include "tests/fakes/fast_clock.h"

namespace quillora::core::lan {
namespace {

using namespace quillora::testing;

// Runs discovery against scripted replies and checks the devices, the truncated flag or the error
// code that comes back. A service becomes a device by passing three steps: a browse reply gives
// its name, a resolve reply its host and port, and an address reply its IPv4 address; a reply that
// breaks a rule at one step leaves it out. The fixture holds the clock, the fake service, one
// interface and the session, new for each test. Tests that go through a table of cases make a
// fresh fake for each but share the clock and session.
class Discovery : public ::testing::Test {
  protected:
    std::shared_ptr<FastClock> clock = std::make_shared<FastClock>(10);
    FakeDnsSd dns;
    InterfaceList bound = {{"eth0", 4, ipv4("10.77.0.1"), ipv4("255.255.255.0")}};
    // Must stay below the clock, because members are initialised in the order they are declared.
    // Ten hours lies well past the one-hour step deadline the tests pass, so the session does not
    // expire first.
    SessionRef session =
        std::make_shared<LanSession>("op", "gen", clock->now() + std::chrono::hours(10), clock);

    // A service on interface 4 that resolves to `host`:`port` and `address`.
    void service(const std::string& name, const std::string& host, const char* address,
                 std::uint16_t port = 8080) {
        // Browse replies are appended, so repeated calls add services to interface 4. The resolve
        // and address scripts are assigned, so a repeated name or host replaces its earlier
        // script.
        dns.browse_script[4].push_back({dns::kFlagsAdd, 4, name});
        dns.resolve_script[{name, 4}] = {{4, host, port}};
        dns.addr_script[{host, 4}] = {{dns::kFlagsAdd, 4, host, ipv4(address)}};
    }
    std::expected<DiscoveryResult, LanError> run() {
        return run_dns_sd_discovery(dns, bound, clock->now() + std::chrono::hours(1), session);
    }
};

TEST_F(Discovery, OneScannerBecomesOneDevice) {
    service("Scanner A", "scanner-a.local.", "10.77.0.2", 8080);
    auto r = run();
    ASSERT_TRUE(r) << r.error().code;
    ASSERT_EQ(r->devices.size(), 1u);
    const auto& d = r->devices[0];
    EXPECT_EQ(d.name, "Scanner A");
    EXPECT_EQ(d.address, ipv4("10.77.0.2"));
    EXPECT_EQ(d.port, 8080);
    EXPECT_EQ(d.source, "bonjour");
    EXPECT_EQ(d.interface, bound[0]);
    // A device may not outlive the session that found it.
    EXPECT_LE(d.expiry, session->deadline);
    EXPECT_FALSE(r->truncated);
    EXPECT_EQ(dns.live_refs(), 0);
}

TEST_F(Discovery, NothingAnswersGivesAnEmptyList) {
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->devices.empty());
    EXPECT_FALSE(r->truncated);
}

TEST_F(Discovery, BrowseRepliesThatDoNotCount) {
    auto& s = dns.browse_script[4];
    // Each reply breaks one rule: interface index 0, a type without its final dot, a type or
    // domain in the wrong case, or a name of 129 characters. The last pair adds a name and then
    // withdraws it, so it must be gone before resolving begins.
    s.push_back({dns::kFlagsAdd, 0, "zero-index"});
    s.push_back({dns::kFlagsAdd, 4, "no-dot", "_uscan._tcp"});
    s.push_back({dns::kFlagsAdd, 4, "upper", "_USCAN._tcp."});
    s.push_back({dns::kFlagsAdd, 4, "domain", "_uscan._tcp.", "LOCAL."});
    s.push_back({dns::kFlagsAdd, 4, std::string(129, 'n')});
    s.push_back({dns::kFlagsAdd, 4, "gone"});
    s.push_back({0, 4, "gone"});
    ASSERT_TRUE(run());
    EXPECT_TRUE(dns.resolved().empty());
}

TEST_F(Discovery, BrowsesEachDistinctIndexAscendingAndRefusesFive) {
    // The three addresses share two interface indexes, with 7 listed before 4. Browsing must start
    // once per index, lowest first, so the result is 4 and then 7.
    bound = {{"eth1", 7, ipv4("10.78.0.1"), ipv4("255.255.255.0")},
             {"eth0", 4, ipv4("10.77.0.1"), ipv4("255.255.255.0")},
             {"eth0", 4, ipv4("10.77.1.1"), ipv4("255.255.255.0")}};
    ASSERT_TRUE(run());
    EXPECT_EQ(dns.browsed(), (std::vector<std::uint32_t>{4, 7}));
    bound.clear();
    for (std::uint32_t i = 1; i <= 5; ++i)
        bound.push_back({"eth" + std::to_string(i), i, ipv4("10.0.0.1"), 0});
    FakeDnsSd fresh;
    EXPECT_EQ(run_dns_sd_discovery(fresh, bound, clock->now() + std::chrono::hours(1), session).error().code,
              "NETWORK_UNAVAILABLE");
    // Five distinct indexes are refused up front, before a browse is started on the first of them.
    EXPECT_TRUE(fresh.browsed().empty());
}

TEST_F(Discovery, ServiceAndReplyLimitsSetTruncated) {
    // One service more than the 64 that get resolved. The host lies outside .local, so none
    // becomes a device and the device limit cannot be what sets the flag.
    for (int i = 0; i < 65; ++i) {
        const std::string name = "s" + std::to_string(i);
        dns.browse_script[4].push_back({dns::kFlagsAdd, 4, name});
        dns.resolve_script[{name, 4}] = {{4, "elsewhere.example.", 80}};
    }
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(dns.resolved().size(), 64u);

    FakeDnsSd flood;
    // These replies lack the Add flag, so they bring no service and just their number can set the
    // flag.
    for (int i = 0; i < 513; ++i) flood.browse_script[4].push_back({0, 4, "x"});
    auto f = run_dns_sd_discovery(flood, bound, clock->now() + std::chrono::hours(1), session);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->truncated);
}

TEST_F(Discovery, AtMostThirtyTwoDevices) {
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        service("s" + n, "h" + n + ".local.", ("10.77.0." + std::to_string(10 + i)).c_str());
    }
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->devices.size(), 32u);
    EXPECT_TRUE(r->truncated);
}

TEST_F(Discovery, ResolveAnswersThatLeaveTheServiceOut) {
    struct Case {
        ResolveEvent reply;
        bool kept;
    } cases[] = {
        {{4, "h.local.", 80, 4096}, true}, {{4, "h.local.", 80, 4097}, false},
        {{5, "h.local.", 80}, false},      {{4, "h.local.", 0}, false},
        {{4, "h.local", 80}, false},       {{4, "scanner.example.", 80}, false},
    };
    for (const auto& c : cases) {
        FakeDnsSd d;
        d.browse_script[4] = {{dns::kFlagsAdd, 4, "svc"}};
        d.resolve_script[{"svc", 4}] = {c.reply};
        // The address reply is good and the same for each case, so the resolve reply decides the
        // outcome.
        d.addr_script[{"h.local.", 4}] = {{dns::kFlagsAdd, 4, "h.local.", ipv4("10.77.0.2")}};
        auto r = run_dns_sd_discovery(d, bound, clock->now() + std::chrono::hours(1), session);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->devices.size(), c.kept ? 1u : 0u) << c.reply.txt_length << " " << *c.reply.host;
    }
}

TEST_F(Discovery, AddressAnswersThatLeaveTheServiceOut) {
    const std::string h = "h.local.";
    struct Case {
        std::vector<AddrEvent> replies;
        bool kept;
    } cases[] = {
        {{{dns::kFlagsAdd | dns::kFlagsMoreComing, 4, h, ipv4("10.77.0.2"), 120},
          {dns::kFlagsAdd, 4, h, ipv4("10.77.0.2"), 45}},
         true},
        {{{dns::kFlagsAdd | dns::kFlagsMoreComing, 4, h, ipv4("10.77.0.2")},
          {dns::kFlagsAdd, 4, h, ipv4("10.77.0.3")}},
         false},
        {{{dns::kFlagsAdd, 4, h, ipv4("10.77.0.2"), 29}}, false},
        {{{dns::kFlagsAdd, 4, h, ipv4("10.77.0.2"), 30}}, true},
        {{{dns::kFlagsAdd, 4, "H.LOCAL.", ipv4("10.77.0.2")}}, true},
        {{{dns::kFlagsAdd, 4, h, ipv4("100.64.0.2")}}, false},
        {{{dns::kFlagsAdd, 4, h, ipv4("192.168.5.2")}}, false},  // private, another subnet
        {{{0, 4, h, ipv4("10.77.0.2")}}, false},                 // no Add flag
        {{{dns::kFlagsAdd, 5, h, ipv4("10.77.0.2")}}, false},
        {{{dns::kFlagsAdd, 4, h, std::nullopt}}, false},
        {{{dns::kFlagsAdd, 4, h, ipv4("10.77.0.2"), 120, AF_INET6}}, false},
        {{{dns::kFlagsAdd, 4, "other.local.", ipv4("10.77.0.2")}}, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        FakeDnsSd d;
        d.browse_script[4] = {{dns::kFlagsAdd, 4, "svc"}};
        d.resolve_script[{"svc", 4}] = {{4, h, 80}};
        d.addr_script[{h, 4}] = c.replies;
        auto r = run_dns_sd_discovery(d, bound, clock->now() + std::chrono::hours(1), session);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->devices.size(), c.kept ? 1u : 0u) << "case " << i;
        ++i;
    }
}

TEST_F(Discovery, SameAddressAndPortKeepsTheFirstService) {
    service("first", "a.local.", "10.77.0.2", 80);
    // Another name and host but the same address and port, so it counts as the device already
    // found.
    service("second", "b.local.", "10.77.0.2", 80);
    auto r = run();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->devices.size(), 1u);
    EXPECT_EQ(r->devices[0].name, "first");
}

TEST_F(Discovery, ErrorsOfTheService) {
    // A policy refusal has a code of its own and other failures share a general one. The test
    // raises errors at three points: when the browse starts, inside a browse reply, and while
    // replies are being processed.
    dns.browse_start_error = dns::kErrPolicyDenied;
    EXPECT_EQ(run().error().code, "LOCAL_NETWORK_DENIED");
    dns.browse_start_error = dns::kErrServiceNotRunning;
    EXPECT_EQ(run().error().code, "DISCOVERY_FAILED");
    FakeDnsSd d;
    d.browse_script[4] = {{0, 4, std::nullopt, std::nullopt, std::nullopt, dns::kErrUnknown}};
    EXPECT_EQ(run_dns_sd_discovery(d, bound, clock->now() + std::chrono::hours(1), session).error().code,
              "DISCOVERY_FAILED");
    FakeDnsSd e;
    e.browse_script[4] = {{dns::kFlagsAdd, 4, "svc"}};
    e.process_error = dns::kErrPolicyDenied;
    EXPECT_EQ(run_dns_sd_discovery(e, bound, clock->now() + std::chrono::hours(1), session).error().code,
              "LOCAL_NETWORK_DENIED");
}

TEST_F(Discovery, CancelledWhileResolvingEndsWithCancelledAndReleasesEverything) {
    service("svc", "h.local.", "10.77.0.2");
    // The hook ends the session the moment the resolve step starts, so the browse has already
    // found the service. The run must still report the cancellation, and hand back its references
    // on this early way out.
    dns.on_start = [&](const std::string& what) {
        if (what == "resolve") finish_lan_session(*session);
    };
    EXPECT_EQ(run().error().code, "CANCELLED");
    EXPECT_EQ(dns.live_refs(), 0);
}

TEST_F(Discovery, StepDeadlineGivesTimeout) {
    service("svc", "h.local.", "10.77.0.2");
    // 500 ms on the test clock is shorter than the 2 s browse window, so the deadline passes
    // during the browse, after about 50 ms of real time. The result is an error, not a partial
    // list.
    auto r = run_dns_sd_discovery(dns, bound, clock->now() + std::chrono::milliseconds(500), session);
    EXPECT_EQ(r.error().code, "TIMEOUT");
}

}  // namespace
}  // namespace quillora::core::lan
