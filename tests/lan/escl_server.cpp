// A scripted eSCL device for the namespace suite: one listening port per behaviour, starting at
// the base port. Each request is logged as one line: "<port> <request line> | <header names and
// values>". Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The value is also the port offset: listen_on binds base + mode, so with base 9000 Gzip answers
// on 9004 and ExactMiB on 9008. Reordering or inserting a mode moves the ports that clients rely
// on. kModes must stay last, because main uses it as the loop bound.
enum Mode { Ok, Oversize, Slow, HtmlType, Gzip, Redirect, Reset, ServerError, ExactMiB, kModes };

const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<scan:ScannerCapabilities xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\">"
    "<pwg:Version xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">2.63</pwg:Version>"
    "<pwg:MakeAndModel xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">Quillora Test "
    "Scanner</pwg:MakeAndModel>"
    "</scan:ScannerCapabilities>\n";

// Guards writes to g_log, since each connection logs from its own thread. The other globals need
// no lock: main sets them before it starts a thread and nothing changes them later.
std::mutex g_log_mu;
FILE* g_log = nullptr;
std::string g_address;
int g_base = 0;

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that would end the whole process; the rest of the
// response is then dropped silently.
void send_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

// Returns what arrived up to the blank line, the size limit, or the peer's close. The head may
// therefore be incomplete, or carry some bytes that follow the blank line.
std::string read_head(int fd) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

void log_request(int port, const std::string& head) {
    // Without a blank line find gives npos and substr keeps the whole text.
    std::string line = head.substr(0, head.find("\r\n\r\n"));
    // "GET /x HTTP/1.1\r\nHost: a" becomes "GET /x HTTP/1.1 |Host: a", so one request stays one
    // line of the log.
    for (auto& c : line)
        if (c == '\r') c = ' ';
    for (auto& c : line)
        if (c == '\n') c = '|';
    std::lock_guard lock(g_log_mu);
    std::fprintf(g_log, "%d %s\n", port, line.c_str());
    // The process ends by being killed, so a line left in the stdio buffer would be lost.
    std::fflush(g_log);
}

// extra holds complete header lines, each with its own CRLF, or is empty. A missing CRLF would
// merge it with Content-Length.
std::string response(const char* status, const std::string& extra, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/xml\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The request is logged before the mode acts, so a reader of the log sees it even when the answer
// is late or broken. The path is not looked at: the port alone decides the behaviour.
void serve(int fd, int mode, int port) {
    const std::string head = read_head(fd);
    log_request(port, head);
    switch (mode) {
        case Ok:
            send_all(fd, response("200 OK", "", kDocument));
            break;
        case Oversize:
            // 1048577 bytes, one more than a MiB, and declared in Content-Length.
            send_all(fd, response("200 OK", "", std::string(1024 * 1024 + 1, 'a')));
            break;
        case Slow:
            // No byte is sent; the connection just closes after the wait.
            std::this_thread::sleep_for(std::chrono::seconds(10));
            break;
        case HtmlType:
            // Written out by hand because response() fixes the type to text/xml.
            send_all(fd, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ") +
                             std::to_string(std::strlen(kDocument)) + "\r\nConnection: close\r\n\r\n" +
                             kDocument);
            break;
        case Gzip:
            // Only the header claims gzip; the body is the plain document.
            send_all(fd, response("200 OK", "Content-Encoding: gzip\r\n", kDocument));
            break;
        case Redirect:
            // The target is the Ok port, so a client that follows the redirect gets a good
            // document and leaves a second log line under the base port.
            send_all(fd, response("302 Found",
                                  "Location: http://" + g_address + ":" + std::to_string(g_base) +
                                      "/eSCL/ScannerCapabilities\r\n",
                                  ""));
            break;
        case Reset: {
            // Linger on with zero seconds makes close send a reset instead of an orderly end. The
            // client has been promised 5000 bytes and was sent 5.
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<scan");
            break;
        }
        case ServerError:
            send_all(fd, response("500 Internal Server Error", "", "error"));
            break;
        case ExactMiB: {
            // Chunked, without a declared length: the size is only found while reading.
            std::string out =
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n"
                "Connection: close\r\n\r\n";
            const std::string piece(64 * 1024, 'b');
            // 16 pieces of 65536 bytes make exactly 1048576. Each chunk size is written in
            // hexadecimal, here "10000".
            for (int i = 0; i < 16; ++i) {
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                out += size + piece + "\r\n";
            }
            out += "0\r\n\r\n";
            send_all(fd, out);
            break;
        }
    }
    ::close(fd);
}

// Does not return: it accepts until the process ends, or exits the process with status 2 when the
// port can't be opened.
void listen_on(int mode) {
    const int port = g_base + mode;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, g_address.c_str(), &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
        std::perror("escl_server: bind");
        std::exit(2);
    }
    for (;;) {
        const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // One thread per connection, so a client waiting on a port does not hold up the next one
        // there.
        std::thread(serve, c, mode, port).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: escl_server ADDRESS BASE_PORT LOG\n");
        return 2;
    }
    g_address = argv[1];
    g_base = std::atoi(argv[2]);
    g_log = std::fopen(argv[3], "a");
    if (g_log == nullptr) return 2;
    // Mode 0 is left for the main thread, whose endless accept loop keeps the process and its
    // detached threads alive.
    for (int m = 1; m < kModes; ++m) std::thread(listen_on, m).detach();
    listen_on(Ok);
}
