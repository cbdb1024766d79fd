// A loopback HTTPS server for the transport's tests: a CA and a server certificate made at start
// (nothing on disk but the CA's public certificate), one thread per connection, and a handler
// per test that scripts the answer byte by byte. Every request that arrives is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillora::testing {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    const std::string* header(std::string_view name) const;
};

// One accepted connection, handed to the handler after its request was read.
class ServerConnection {
  public:
    virtual ~ServerConnection() = default;
    virtual const RecordedRequest& request() const = 0;
    // Writes raw bytes; false once the peer is gone.
    virtual bool write(std::string_view bytes) = 0;
    // A whole answer with Content-Length.
    bool respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view body);
    // The head of a chunked answer, then chunks, then the end.
    bool start_chunked(int status, const std::vector<std::pair<std::string, std::string>>& headers);
    bool chunk(std::string_view bytes);
    bool end_chunked();
};

using Handler = std::function<void(ServerConnection&)>;

class HttpsServer {
  public:
    struct Options {
        // The name the certificate is issued to (the API host unless a test wants a mismatch).
        std::string certificate_host = QUILLORA_API_HOST;
    };
    explicit HttpsServer(Handler handler) : HttpsServer(std::move(handler), Options{}) {}
    HttpsServer(Handler handler, Options options);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The PEM file of the CA that issued the server's certificate.
    const std::string& ca_file() const { return ca_file_; }
    std::vector<RecordedRequest> requests() const;
    void set_handler(Handler handler);

  private:
    struct Tls;
    void accept_loop();
    void serve(int fd);

    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string ca_file_;
    std::thread acceptor_;
    mutable std::mutex mu_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    // Joined as later connections arrive once they have finished, so a long run keeps no stacks.
    std::vector<Connection> connections_;
    bool stopping_ = false;
};

}  // namespace quillora::testing
