// A long run of the system-http path in process: 50,000 prepare + fetch pairs of 20 KB from one
// loopback HTTPS server, with the process's resident memory at 5,000 and at 50,000 fetches.
// Memory should level off: the target is less than 10 % growth between the two marks.
//
//   system_http_soak [fetches]      (SOAK_TRACE=1: a line every 1,000 fetches, the arenas at the end)
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/process_start.h"
#include "tests/transport/plugin_app.h"
#include "tests/transport/transport_fixture.h"

namespace {

using quillora::Json;

// VmRSS of /proc/self/status, in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct ServerProcess {
    pid_t pid;
    std::uint16_t port;
    std::string ca_file;
};

// The loopback server runs in a child process, so that only the client side counts here.
std::optional<ServerProcess> start_server_process() {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string body(20 * 1024, 'b');
        quillora::testing::HttpsServer server([&body](quillora::testing::ServerConnection& c) {
            c.respond(200, {{"Content-Type", "application/octet-stream"}}, body);
        });
        const std::string line = std::to_string(server.port()) + " " + server.ca_file() + "\n";
        if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
        ::close(fds[1]);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string line;
    char buf[512];
    for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        line.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    const auto space = line.find(' ');
    if (space == std::string::npos || line.back() != '\n') return std::nullopt;
    return ServerProcess{pid, static_cast<std::uint16_t>(std::stoi(line.substr(0, space))),
                         line.substr(space + 1, line.size() - space - 2)};
}

}  // namespace

int main(int argc, char** argv) {
    // The product's process start, so the run sees the product's allocator settings.
    quillora::app::prepare_process();
    const long total = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50'000;
    const long first_mark = total / 10;

    quillora::testing::clear_proxy_environment();
    const auto server = start_server_process();
    if (!server) {
        std::fprintf(stderr, "the server process did not start\n");
        return 1;
    }
    quillora::transport::testing::route_to_loopback(server->port, server->ca_file);
    quillora::testing::PluginApp app(quillora::platform::steady_clock());

    const long start_kib = resident_kib();
    long mark_kib = 0;
    for (long n = 1; n <= total; ++n) {
        char id[48];
        std::snprintf(id, sizeof id, "6a7b8c9d-1e2f-4a3b-8c4d-%012ld", n % 1'000'000'000'000L);
        app.call("prepare", {{"id", id}});
        const auto answer = app.call_raw("fetch", {{"request",
                                                    {{"id", id},
                                                     {"url", std::string(QUILLORA_API_ORIGIN) + "/api/soak"},
                                                     {"method", "GET"},
                                                     {"headers", Json::array()},
                                                     {"timeoutMs", 15000}}}});
        if (answer.kind != quillora::shell::Answer::Kind::Json) {
            std::fprintf(stderr, "fetch %ld failed: %s\n", n, answer.json.c_str());
            return 1;
        }
        if (n == first_mark) mark_kib = resident_kib();
        if (std::getenv("SOAK_TRACE") && n % 1000 == 0) {
            const auto mi = mallinfo2();
            std::fprintf(stderr, "%ld rss %ld KiB in use %zu KiB free %zu KiB mmap %zu KiB\n", n,
                         resident_kib(), mi.uordblks / 1024, mi.fordblks / 1024, mi.hblkhd / 1024);
        }
    }
    const long end_kib = resident_kib();
    if (std::getenv("SOAK_TRACE")) malloc_stats();
    const double growth = mark_kib > 0 ? 100.0 * static_cast<double>(end_kib - mark_kib) / mark_kib : 0;
    std::printf(
        "resident memory: start %.1f MiB, after %ld fetches %.1f MiB, after %ld fetches %.1f MiB "
        "(growth %.1f %%, target < 10 %%)\n",
        start_kib / 1024.0, first_mark, mark_kib / 1024.0, total, end_kib / 1024.0, growth);
    std::fflush(stdout);
    ::kill(server->pid, SIGTERM);
    std::_Exit(0);
}
