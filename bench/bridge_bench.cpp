// Calls per second and p50/p99 latency of one inline app command, through the headless shell in
// process and through the bridge driver's line protocol (a child process over pipes).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/headless_app.h"

namespace {

// Both benchmarks send this same command, so the gap between their figures is the cost of the path
// and not of the work behind it.
constexpr const char* kCommand = "native_file_capabilities";

// Sorts the caller's samples in place and reads the percentiles by index, without interpolation:
// of 20,000 samples, p50 is element 10,000 and p99 is element 19,800.
void report(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    // Without samples the indexes below would read past the end, so a run that failed on its first
    // call sets no counters.
    if (micros.empty()) return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["calls_per_s"] = benchmark::Counter(double(micros.size()), benchmark::Counter::kIsRate);
}

void BM_HeadlessShellRoundTrip(benchmark::State& state) {
    quillora::testing::HeadlessApp app;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto a = app.call(kCommand);
        benchmark::DoNotOptimize(a);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, micros);
}
BENCHMARK(BM_HeadlessShellRoundTrip)->UseRealTime()->Iterations(20000);

void BM_BridgeLineProtocolRoundTrip(benchmark::State& state) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    // The child gets the two pipes as its standard input and output. If the exec fails it leaves
    // with 127, and the parent then reads end of file in place of an answer.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::execl(QUILLORA_BRIDGE_EXE, QUILLORA_BRIDGE_EXE, nullptr);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    FILE* in = ::fdopen(from_child[0], "r");
    const std::string line = std::string(R"({"cmd":")") + kCommand + "\",\"args\":{}}\n";
    std::vector<double> micros;
    char* answer = nullptr;
    // getline allocates and grows this buffer and reuses it for each answer, so it is freed once,
    // after the loop.
    size_t cap = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (::write(to_child[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::getline(&answer, &cap, in) <= 0) {
            state.SkipWithError("driver stopped answering");
            break;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::free(answer);
    ::close(to_child[1]);
    std::fclose(in);
    ::waitpid(pid, nullptr, 0);
    report(state, micros);
}
// The command runs in the child, whose CPU time would not be counted here; real time includes the
// wait on the pipe.
BENCHMARK(BM_BridgeLineProtocolRoundTrip)->UseRealTime()->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
