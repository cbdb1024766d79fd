// The system-http path in process (prepare + fetch through the headless shell, the plugin and the
// transport) against the curl command line, both fetching from the same loopback HTTPS server.
// Compare the two rates per body size: the in-process path should reach at least 0.8x of curl's.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/transport/plugin_app.h"
#include "tests/transport/transport_fixture.h"

// posix_spawnp passes this on, so curl runs with the environment that server_for has cleared of
// proxy settings.
extern char** environ;

namespace {

using quillora::Json;
using quillora::testing::HttpsServer;

// Makes one server for each body size at its first use and keeps it until the process ends. Later
// runs of the same size reuse it, and since the call stands before the timed loops, its start is
// not measured. References into the map stay valid when other sizes are added.
HttpsServer& server_for(std::size_t size) {
    static std::map<std::size_t, std::unique_ptr<HttpsServer>> servers;
    auto& s = servers[size];
    if (!s) {
        quillora::testing::clear_proxy_environment();
        const std::string body(size, 'b');
        // The handler holds its own copy of the body, because the local string is gone once this
        // function returns.
        s = std::make_unique<HttpsServer>([body](quillora::testing::ServerConnection& c) {
            c.respond(200, {{"Content-Type", "application/octet-stream"}}, body);
        });
    }
    return *s;
}

void BM_SystemHttpInProcess(benchmark::State& state) {
    auto& server = server_for(static_cast<std::size_t>(state.range(0)));
    quillora::transport::testing::route_to_loopback(server.port(), server.ca_file());
    // One app serves all body sizes and repeated runs; only the route set above changes between
    // them.
    static quillora::testing::PluginApp app(quillora::platform::steady_clock());
    std::uint64_t n = 0;
    for (auto _ : state) {
        char id[40];
        // The counter fills the last group to twelve digits, so 1 gives 000000000001 and the id
        // keeps the length of a UUID.
        std::snprintf(id, sizeof id, "6a7b8c9d-1e2f-4a3b-8c4d-%012llu", static_cast<unsigned long long>(++n));
        app.call("prepare", {{"id", id}});
        const auto answer = app.call_raw("fetch", {{"request",
                                                    {{"id", id},
                                                     {"url", std::string(QUILLORA_API_ORIGIN) + "/api/bench"},
                                                     {"method", "GET"},
                                                     {"headers", Json::array()},
                                                     {"timeoutMs", 15000}}}});
        // The page's own reading of the answer is not the transport's cost (curl's output goes to /dev/null).
        if (answer.kind != quillora::shell::Answer::Kind::Json) state.SkipWithError(answer.json.c_str());
    }
    // Counts body bytes only, without headers: 100 iterations of 1 MiB are 104,857,600 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The transport alone, through its C entry points, for the layer's share of the time.
void BM_TransportEntryPoints(benchmark::State& state) {
    auto& server = server_for(static_cast<std::size_t>(state.range(0)));
    quillora::transport::testing::route_to_loopback(server.port(), server.ca_file());
    const std::string request = quillora::testing::transport_request("/api/bench");
    // Static, so the numbers go on rising from one run to the next and no result can be taken for
    // an earlier one.
    static std::uint64_t number = 1ULL << 40;
    for (auto _ : state) {
        const auto n = ++number;
        quillora_apple_http_prepare(n);
        quillora_apple_http_request(n, reinterpret_cast<const std::uint8_t*>(request.data()),
                                    static_cast<std::intptr_t>(request.size()),
                                    &quillora::testing::Callbacks::on_complete);
        // The result comes through the callback, so this wait ends the measured round trip and
        // keeps one request in flight at a time.
        if (!quillora::testing::Callbacks::get().wait_result(n)) state.SkipWithError("no result");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CurlCommandLine(benchmark::State& state) {
    auto& server = server_for(static_cast<std::size_t>(state.range(0)));
    // curl connects to the loopback port, while the URL, and with it the name checked in the
    // certificate, stays that of the API host.
    const std::string connect_to =
        std::string(QUILLORA_API_HOST) + ":443:127.0.0.1:" + std::to_string(server.port());
    const std::string url = std::string(QUILLORA_API_ORIGIN) + "/api/bench";
    std::vector<std::string> args = {
        "curl",           "-s",           "-o",       "/dev/null", "--fail", "--cacert",
        server.ca_file(), "--connect-to", connect_to, url};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged from here on.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        // Each iteration starts a new process with a new TLS handshake, so curl's rate includes
        // both, which weighs most at the smallest size.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("curl could not be started");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // With --fail, an HTTP status of 400 or above also ends in a nonzero exit code.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Every body size, from one small enough that the fixed costs dominate to the largest a page may
// ask for, for each side of the comparison.
void body_sizes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t size : {std::int64_t{1} << 10, std::int64_t{1} << 20, std::int64_t{8} << 20,
                                    std::int64_t{16} << 20, std::int64_t{32} << 20})
        b->Arg(size);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SystemHttpInProcess)->Apply(body_sizes);
BENCHMARK(BM_TransportEntryPoints)->Apply(body_sizes);
BENCHMARK(BM_CurlCommandLine)->Apply(body_sizes);

}  // namespace

BENCHMARK_MAIN();
