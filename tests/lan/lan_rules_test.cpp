// The pure rules of the local-network module: error texts, private subnets, interface names and
// enumeration, typed addresses, DNS-SD texts and host names, capability documents.
#include <gtest/gtest.h>

#include "core/src/native_lan/darwin_dns.h"
#include "core/src/native_lan/darwin_http.h"
#include "core/src/native_lan/device_tickets.h"
#include "core/src/native_lan/lan_error.h"
#include "core/src/native_lan/lan_interfaces.h"
#include "tests/fakes/fake_net_interfaces.h"

namespace quillora::core::lan {
namespace {

using testing::FakeNetInterfaces;
using testing::ipv4;

TEST(LanError, MessagesByCodeAndGenericFallback) {
    EXPECT_EQ(lan_error("NETWORK_CHANGED").message, "网络已变化，请重新发现设备");
    EXPECT_EQ(lan_error("HTTP_REJECTED").message, "能力读取失败；重定向与非成功响应已拒绝");
    // Codes without a text of their own share the generic message. "busy" is among them because
    // the lookup is case-sensitive.
    for (const char* code : {"STATE_UNAVAILABLE", "DISCOVERY_FAILED", "TRANSPORT_FAILED", "busy"})
        EXPECT_EQ(lan_error(code).message, "本地设备操作失败；未自动重试") << code;
    // Compares the exact text, so the order of the keys counts as well: code first, then message.
    EXPECT_EQ(write_lan_error(lan_error("BUSY")).dump(),
              R"({"code":"BUSY","message":"已有发现会话，请先取消"})");
}

TEST(Subnets, Rfc1918Bounds) {
    EXPECT_FALSE(is_rfc1918(ipv4("172.15.0.1")));
    EXPECT_TRUE(is_rfc1918(ipv4("172.16.0.1")));
    EXPECT_TRUE(is_rfc1918(ipv4("172.31.255.254")));
    EXPECT_FALSE(is_rfc1918(ipv4("172.32.0.1")));
    EXPECT_FALSE(is_rfc1918(ipv4("192.169.0.1")));
    EXPECT_TRUE(is_rfc1918(ipv4("10.255.0.1")));
    EXPECT_FALSE(is_rfc1918(ipv4("100.64.0.1")));
}

TEST(Subnets, SameSubnetTable) {
    struct Case {
        const char *ifa, *mask, *target;
        bool expected;
    } cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.1", true},
        {"192.168.1.20", "255.255.255.0", "192.168.1.0", false},    // network
        {"192.168.1.20", "255.255.255.0", "192.168.1.255", false},  // broadcast
        {"192.168.1.20", "255.255.255.0", "192.168.1.20", false},   // itself
        {"192.168.1.20", "255.255.255.0", "192.168.2.1", false},
        {"192.168.1.20", "255.255.255.0", "10.0.0.1", false},
        {"10.0.0.1", "255.255.255.254", "10.0.0.0", false},  // /31
        {"10.0.0.1", "255.255.255.255", "10.0.0.1", false},  // /32
        {"10.0.0.1", "255.255.255.252", "10.0.0.2", true},   // /30
        {"10.0.0.1", "255.255.255.252", "10.0.0.3", false},
        {"10.0.0.1", "255.0.255.0", "10.0.0.2", false},  // not contiguous
        {"10.0.0.1", "0.0.0.0", "10.0.0.2", false},
        {"8.8.8.1", "255.255.255.0", "8.8.8.8", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_same_subnet(ipv4(c.ifa), ipv4(c.mask), ipv4(c.target)), c.expected)
            << c.ifa << " " << c.target;
}

TEST(InterfaceNames, EthernetAndWirelessOnly) {
    // The accepted forms are a known prefix with a number, and the longer names built from slot,
    // path or hardware address.
    for (const char* n : {"en0", "en7", "en12", "eth0", "eth1", "wlan0", "enp0s1", "eno1", "ens3", "wlp2s0",
                          "enx001122334455", "enP1p2s0"})
        EXPECT_TRUE(is_lan_interface_name(n)) << n;
    // Virtual, tunnel and loopback names are refused, and so are near misses: no number, letters
    // after the number, a capital first letter. The enx name here has 13 hex digits, one more than
    // the accepted one.
    for (const char* n :
         {"en", "en0a", "bridge0", "utun3", "lo0", "lo", "docker0", "br-1a2b", "virbr0", "veth12ab", "tun0",
          "wg0", "eth", "eth0a", "enp", "enq1", "Eth0", "enx0011223344556"})
        EXPECT_FALSE(is_lan_interface_name(n)) << n;
}

// Feeds a scripted interface table to the enumeration, without a guard; the guard has its own test
// below.
class Enumeration : public ::testing::Test {
  protected:
    FakeNetInterfaces system;
    std::expected<InterfaceList, LanError> list() { return list_lan_interfaces(system); }
};

TEST_F(Enumeration, OrdersByIndexAndSkipsWhatIsNotLocalEthernet) {
    using E = FakeNetInterfaces;
    // en7 is listed first but has index 9, so the result must be sorted to put en0, index 4, ahead
    // of it. bridge100 has a private address and is refused by its name, en4 by its public
    // address.
    system.set(
        {E::entry("en7", "10.0.0.5", "255.0.0.0"), E::entry("en0", "192.168.1.20", "255.255.255.0"),
         E::entry("lo0", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_RUNNING | IFF_LOOPBACK),
         E::entry("utun2", "10.8.0.2", "255.255.255.0", IFF_UP | IFF_RUNNING | IFF_POINTOPOINT),
         E::entry("bridge100", "192.168.2.1", "255.255.255.0"),
         E::entry("en3", "192.168.3.2", "255.255.255.0", IFF_BROADCAST),  // down
         E::entry("en4", "8.8.8.8", "255.255.255.0")},
        {{"en0", 4}, {"en7", 9}, {"lo0", 1}, {"utun2", 12}, {"bridge100", 14}, {"en3", 5}, {"en4", 6}});
    auto l = list();
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 2u);
    EXPECT_EQ((*l)[0].name, "en0");
    EXPECT_EQ((*l)[0].index, 4u);
    EXPECT_EQ((*l)[1].name, "en7");
}

TEST_F(Enumeration, DuplicatesOnceAndTwoAddressesByAddress) {
    using E = FakeNetInterfaces;
    // The repeated .30 entry is merged into one. The two that remain share index 2, so the address
    // decides their order and .20 comes before .30.
    system.set(
        {E::entry("eth0", "192.168.1.30", "255.255.255.0"), E::entry("eth0", "192.168.1.20", "255.255.255.0"),
         E::entry("eth0", "192.168.1.30", "255.255.255.0")},
        {{"eth0", 2}});
    auto l = list();
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 2u);
    EXPECT_EQ((*l)[0].address, ipv4("192.168.1.20"));
    EXPECT_EQ((*l)[1].address, ipv4("192.168.1.30"));
}

// Every reason for having no usable list gives the same code, so a caller can't tell a system
// error from a missing interface or an exceeded limit.
TEST_F(Enumeration, Failures) {
    using E = FakeNetInterfaces;
    system.set({E::entry("en4", "8.8.8.8", "255.255.255.0")}, {{"en4", 6}});
    EXPECT_EQ(list().error().code, "NETWORK_UNAVAILABLE");  // only public addresses
    system.set({E::entry("en0", "192.168.1.2", "255.255.255.0")}, {});
    EXPECT_EQ(list().error().code, "NETWORK_UNAVAILABLE");  // no index
    std::vector<platform::IfAddrEntry> many;
    std::map<std::string, std::uint32_t> idx;
    // Each record has its own name, index and subnet, so none is merged or skipped and the count
    // of 33 is what fails.
    for (int i = 0; i < 33; ++i) {
        many.push_back(E::entry("en" + std::to_string(i), ("10.0." + std::to_string(i) + ".2").c_str(),
                                "255.255.255.0"));
        idx["en" + std::to_string(i)] = static_cast<std::uint32_t>(i + 2);
    }
    system.set(many, idx);
    EXPECT_EQ(list().error().code, "NETWORK_UNAVAILABLE");  // 33 records
    // Back to 32 accepted records, then filled up with loopback entries that the enumeration
    // skips. Only the limit on raw entries can refuse the 513.
    many.resize(32);
    many.resize(513, E::entry("lo", "127.0.0.1", "255.0.0.0", IFF_LOOPBACK | IFF_UP));
    system.set(many, idx);
    EXPECT_EQ(list().error().code, "NETWORK_UNAVAILABLE");  // 513 entries
    // Both limits are met exactly here, 32 records among 512 entries, and the list is still
    // accepted.
    many.resize(512);
    system.set(many, idx);
    EXPECT_TRUE(list());
    system.fail_with(ENOMEM);
    EXPECT_EQ(list().error().code, "NETWORK_UNAVAILABLE");
}

TEST_F(Enumeration, GuardRunsAndItsErrorEndsTheCall) {
    using E = FakeNetInterfaces;
    system.set({E::entry("en0", "192.168.1.2", "255.255.255.0")}, {{"en0", 4}});
    int calls = 0;
    auto r = list_lan_interfaces(system, [&]() -> std::expected<void, LanError> {
        // One interface is enough for at least three guard calls. The guard's own error must come
        // back unchanged, not turned into NETWORK_UNAVAILABLE.
        if (++calls == 3) return std::unexpected(lan_error("CANCELLED"));
        return {};
    });
    EXPECT_EQ(r.error().code, "CANCELLED");
}

TEST(InterfaceForAddress, AmbiguityAndIndex) {
    // Both interfaces share a /24, so .50 fits either. Without an index that is ambiguous and
    // refused; with index 5 en1 is chosen. A target that fits no interface is INVALID_ADDRESS
    // instead.
    InterfaceList l = {{"en0", 4, ipv4("192.168.1.20"), ipv4("255.255.255.0")},
                       {"en1", 5, ipv4("192.168.1.21"), ipv4("255.255.255.0")}};
    EXPECT_EQ(interface_for_address(l, ipv4("192.168.1.50"), false, 0).error().code, "NETWORK_UNAVAILABLE");
    EXPECT_EQ(interface_for_address(l, ipv4("192.168.1.50"), true, 5)->name, "en1");
    EXPECT_EQ(interface_for_address(l, ipv4("192.168.2.50"), false, 0).error().code, "INVALID_ADDRESS");
    // Two addresses on one interface are not ambiguous, since the traffic leaves by the same
    // index; the first in the list is used.
    InterfaceList same = {{"en0", 4, ipv4("192.168.1.20"), ipv4("255.255.255.0")},
                          {"en0", 4, ipv4("192.168.1.21"), ipv4("255.255.255.0")}};
    EXPECT_EQ(interface_for_address(same, ipv4("192.168.1.50"), false, 0)->address, ipv4("192.168.1.20"));
}

TEST(ManualAddress, Table) {
    auto ok = parse_manual_address("192.168.1.50");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, ipv4("192.168.1.50"));
    EXPECT_EQ(ok->second, 80);
    EXPECT_EQ(parse_manual_address("192.168.1.50:8080")->second, 8080);
    EXPECT_EQ(parse_manual_address("10.0.0.1:65535")->second, 65535);
    for (const char* bad :
         {"192.168.1.50:0", "192.168.1.50:", "192.168.1.50:+80", "192.168.1.50:65536", " 192.168.1.50",
          "192.168.1.50 ", "192.168.01.50", "8.8.8.8", "192.168.1.50:80:80", "", "192.168.1.500", "192.168.1",
          "192.168.1.50.1", "0x0a.0.0.1", "10.0.0.1:8080a", "1234567890123456789012",
          "192.168.100.100:65535x"})
        EXPECT_FALSE(parse_manual_address(bad)) << '"' << bad << '"';
}

TEST(DnsSdTexts, ReadLimitsAndControlCharacters) {
    EXPECT_EQ(read_dns_sd_text("Scanner 1", 128), "Scanner 1");
    EXPECT_FALSE(read_dns_sd_text(nullptr, 128));
    EXPECT_FALSE(read_dns_sd_text("", 128));
    // The literal is split because "\x01b" would be read as one longer hexadecimal escape, which
    // swallows the letter b.
    EXPECT_FALSE(
        read_dns_sd_text("a\x01"
                         "b",
                         128));
    EXPECT_FALSE(
        read_dns_sd_text("a\xc2\x85"
                         "b",
                         128));  // U+0085
    // The byte 0xff can't occur in UTF-8, so the text is refused as a whole and not repaired.
    EXPECT_FALSE(read_dns_sd_text("\xff", 128));
    // The limit is inclusive: 128 bytes pass and 129 are refused, not cut short.
    EXPECT_TRUE(read_dns_sd_text(std::string(128, 'a').c_str(), 128));
    EXPECT_FALSE(read_dns_sd_text(std::string(129, 'a').c_str(), 128));
    EXPECT_EQ(read_dns_sd_text("打印机", 128), "打印机");
}

TEST(DnsSdTexts, LocalHostNames) {
    // The closing dot is required and letter case is ignored; more than one label may come before
    // "local".
    for (const char* h : {"scanner-1.local.", "SCANNER.LOCAL.", "a.b.local."})
        EXPECT_TRUE(is_local_host_name(h)) << h;
    for (const char* h : {"scanner.local", "scan_ner.local.", "scanner..local.", ".local.", "-scan.local.",
                          "scan-.local.", "scanner.example."})
        EXPECT_FALSE(is_local_host_name(h)) << h;
    // A DNS label holds at most 63 bytes, so 64 fails and 63 passes.
    EXPECT_FALSE(is_local_host_name(std::string(64, 'a') + ".local."));
    EXPECT_TRUE(is_local_host_name(std::string(63, 'a') + ".local."));
}

TEST(CapabilityDocument, Checks) {
    EXPECT_TRUE(check_capability_document("<?xml version=\"1.0\"?><scan:ScannerCapabilities/>"));
    // A run of letters passes: the check covers size, encoding and forbidden declarations, not
    // whether the text is well-formed XML.
    EXPECT_TRUE(check_capability_document(std::string(kMaxCapabilityBytes, 'a')));
    // Empty, one byte over the limit, an embedded NUL, broken UTF-8, and the two declarations. The
    // mixed case in "<!EnTiTy" shows that they are found regardless of letter case.
    for (const std::string& bad :
         {std::string(), std::string(kMaxCapabilityBytes + 1, 'a'), std::string("a\0b", 3),
          std::string("\xc3\x28"), std::string("<!doctype x>"), std::string("<!EnTiTy x>")})
        EXPECT_EQ(check_capability_document(bad).error().code, "INVALID_CAPABILITIES");
}

}  // namespace
}  // namespace quillora::core::lan
