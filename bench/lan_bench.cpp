// Local-network figures against the namespace peer of tests/lan/netns_env.sh (run it through that
// script; it refuses to run on the host's network):
//   - the first device through the DNS-SD layer (browse until the first service, resolve, address);
//   - a whole native_lan_discover (bounded below by its 2 s browse window);
//   - native_lan_probe of the peer's capability document.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/src/native_lan/lan_broker.h"
#include "core/src/ops/uuid.h"
#include "platform/dns_sd.h"
#include "tests/support/headless_app.h"

namespace {

using namespace quillora;
namespace dns = platform::dns_sd;
using namespace std::chrono_literals;

// Compares this process's network namespace link with the host's, which the environment has to
// supply. A missing or empty host value counts as a refusal, since the two could not be told
// apart. readlink writes no closing zero, so one byte of the zeroed buffer is kept back for it.
bool in_test_namespace() {
    char self[128] = {};
    const char* host = std::getenv("QUILLORA_HOST_NETNS");
    return std::getenv("QUILLORA_LAN_PEER_PID") != nullptr && host != nullptr && *host != '\0' &&
           readlink("/proc/self/ns/net", self, sizeof self - 1) > 0 && std::string(self) != host;
}

// Gives the watcher of the previous operation up to 400 sleeps of 1 ms to stop, then goes on
// either way.
void idle() {
    for (int i = 0; i < 400 && core::lan::epoch_watcher_running(); ++i) std::this_thread::sleep_for(1ms);
}

// Waits until `done` or 3 s.
void pump(dns::ServiceRef& ref, const bool& done) {
    // Polls in slices of 50 ms, so `done` and the time limit are looked at even when the socket
    // stays silent. Running out of time is not reported; the caller sees it by what is missing in
    // its results.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!done && std::chrono::steady_clock::now() < until) {
        pollfd p{ref.sock_fd(), POLLIN, 0};
        if (poll(&p, 1, 50) > 0) ref.process_result();
    }
}

// The callbacks write here through their context pointer, so it must outlive the service
// references. In the benchmark it is declared before them and is therefore destroyed after them.
struct First {
    bool done = false;
    std::string name, host;
    std::uint16_t port = 0;
    std::uint32_t address = 0;
};

const dns::Deadline kNoStartLimit = dns::Deadline::max();

void BM_DnsSdFirstDevice(benchmark::State& state) {
    auto sd = dns::avahi_dns_sd();
    const std::uint32_t index = if_nametoindex("eth0");
    for (auto _ : state) {
        First f;
        dns::ServiceRefPtr browse;
        sd->browse(
            browse, 0, index, "_uscan._tcp", "local.",
            [](dns::ServiceRef*, dns::Flags flags, std::uint32_t, dns::ErrorType, const char* name,
               const char*, const char*, void* ctx) {
                auto& f = *static_cast<First*>(ctx);
                // Reports of a service going away lack the add flag and are passed over. One round
                // of processing can report several services, and only the first name is kept.
                if ((flags & dns::kFlagsAdd) != 0 && !f.done) {
                    f.name = name;
                    f.done = true;
                }
            },
            &f, kNoStartLimit);
        pump(*browse, f.done);
        // pump returns at once while `done` is true, so it is cleared before each stage. The
        // stages feed each other: browse gives the name, resolve turns it into a host, and the
        // last one turns the host into an address.
        f.done = false;
        dns::ServiceRefPtr resolve;
        sd->resolve(
            resolve, dns::kFlagsForceMulticast, index, f.name.c_str(), "_uscan._tcp", "local.",
            [](dns::ServiceRef*, dns::Flags, std::uint32_t, dns::ErrorType, const char*, const char* host,
               std::uint16_t port, std::uint16_t, const unsigned char*, void* ctx) {
                auto& f = *static_cast<First*>(ctx);
                f.host = host != nullptr ? host : "";
                // The port arrives in network byte order: unconverted, 8080 would read as 36895 on
                // a little-endian machine.
                f.port = ntohs(port);
                f.done = true;
            },
            &f, kNoStartLimit);
        pump(*resolve, f.done);
        f.done = false;
        dns::ServiceRefPtr addr;
        sd->get_addr_info(
            addr, dns::kFlagsForceMulticast, index, dns::kProtocolIPv4, f.host.c_str(),
            [](dns::ServiceRef*, dns::Flags, std::uint32_t, dns::ErrorType, const char*, const sockaddr* sa,
               std::uint32_t, void* ctx) {
                auto& f = *static_cast<First*>(ctx);
                // Only IPv4 was asked for, which is what makes the cast right. The address stays
                // in network byte order, as it is only compared with zero.
                if (sa != nullptr) f.address = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
                f.done = true;
            },
            &f, kNoStartLimit);
        pump(*addr, f.done);
        // A stage that found nothing leaves the address at zero, so this one check covers all
        // three.
        if (f.address == 0) state.SkipWithError("no device");
    }
}
BENCHMARK(BM_DnsSdFirstDevice)->Unit(benchmark::kMillisecond)->Iterations(10);

Json call(testing::HeadlessApp& app, const std::string& command, const Json& args) {
    auto a = app.call(command, args);
    return Json::parse(a.json);
}

void BM_DiscoverCommand(benchmark::State& state) {
    testing::HeadlessApp app;
    for (auto _ : state) {
        // The wait, the begin and the cancel stay outside the measured time; only the discover
        // command counts.
        state.PauseTiming();
        idle();
        const std::string op = core::ops::new_uuid_v4();
        const std::string gen = call(app, "native_lan_begin", {{"operationId", op}})["generation"];
        state.ResumeTiming();
        auto d = call(app, "native_lan_discover", {{"operationId", op}, {"generation", gen}});
        state.PauseTiming();
        if (!d.contains("devices") || d["devices"].empty()) state.SkipWithError("no device");
        call(app, "native_lan_cancel", {{"operationId", op}, {"generation", gen}});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DiscoverCommand)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProbeCommand(benchmark::State& state) {
    testing::HeadlessApp app;
    for (auto _ : state) {
        state.PauseTiming();
        idle();
        const std::string op = core::ops::new_uuid_v4();
        const std::string gen = call(app, "native_lan_begin", {{"operationId", op}})["generation"];
        // A typed address yields a ticket without browsing, so the probe can be measured without
        // the discovery window.
        auto m = call(app, "native_lan_manual_target",
                      {{"operationId", op}, {"generation", gen}, {"address", "10.77.0.2:8080"}});
        const std::string ticket = m["devices"][0]["ticket"];
        state.ResumeTiming();
        auto p =
            call(app, "native_lan_probe", {{"operationId", op}, {"generation", gen}, {"ticket", ticket}});
        state.PauseTiming();
        if (!p.contains("xml")) state.SkipWithError("probe failed");
        call(app, "native_lan_cancel", {{"operationId", op}, {"generation", gen}});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProbeCommand)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    // Checked before the library starts, so that outside the namespace no benchmark runs and no
    // packet is sent.
    if (!in_test_namespace()) {
        std::fprintf(stderr,
                     "lan_bench: run it through tests/lan/netns_env.sh (it talks to a namespace peer)\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
