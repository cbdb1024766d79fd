/*
 * Runs a TLS server on a loopback port picked by the kernel, so tests can talk to a real HTTPS
 * peer. The constructor makes a throwaway CA and a server certificate signed by it, writes the CA
 * to a temporary file, binds, and starts the accept thread. That thread gives each accepted socket
 * a thread of its own, which does the handshake, reads one request, records it and runs a copy of
 * the current handler. One mutex guards the handler, the recorded requests, the connection list
 * and the stop flag. Destruction ends accepting first and then joins the connection threads, so a
 * blocked handler holds it up.
 */
#include "tests/transport/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quillora::testing {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
struct CtxDeleter {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
    void operator()(SSL* s) const { SSL_free(s); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// The context names both certificates because some values are computed from them: "hash" digests
// the subject's public key, and "keyid" copies the issuer's key identifier. The public key must
// therefore be set before this runs, and the CA must already carry its own identifier when a leaf
// is made.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // The certificate stores a copy, so ext still belongs to this function and is freed below; -1
    // appends it at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer and issuer_key make the certificate self-signed: its own name becomes the issuer
// name and its own key signs. The host is used for leaves only.
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca,
               const std::string& host) {
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_alt_name, ("DNS:" + host).c_str());
        add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    // X509_sign returns the signature's size, or 0 on failure, hence the comparison with zero.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    // An empty or all-blank value stops here; substr with npos as its start would throw.
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

std::string reason(int status) {
    return status == 200 ? "OK" : "Status";
}

// The blank line that ends the head is left out, so that callers can add their own framing header
// first.
std::string head_text(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
    out += "Connection: close\r\n";
    return out;
}

class TlsConnection final : public ServerConnection {
  public:
    explicit TlsConnection(SSL* ssl) : ssl_(ssl) {}
    const RecordedRequest& request() const override { return request_; }
    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            // SSL_write takes an int length, so one call gets at most 1 MiB and the loop sends the
            // rest: 2.5 MiB takes at least three calls.
            const int n =
                SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Reads the request head and a Content-Length body.
    bool read_request() {
        std::string buffer;
        char chunk[16384];
        std::size_t head_end = std::string::npos;
        // A read can end anywhere, even inside the blank line, so the whole buffer is searched
        // again after each one. Bytes past the blank line stay in the buffer and become the start
        // of the body.
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            const int n = SSL_read(ssl_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string_view head(buffer.data(), head_end);
        const auto line_end = head.find("\r\n");
        const std::string_view request_line = head.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        request_.method = std::string(request_line.substr(0, sp1));
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
        // characters from index 4.
        request_.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto end = head.find("\r\n", pos);
            // The head was cut before its final CRLF, so the last header line has no terminator
            // and ends where the head does.
            if (end == std::string_view::npos) end = head.size();
            const auto line = head.substr(pos, end - pos);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos)
                request_.headers.emplace_back(std::string(line.substr(0, colon)),
                                              trim(line.substr(colon + 1)));
            pos = end + 2;
        }
        std::size_t length = 0;
        if (const auto* cl = request_.header("content-length")) length = std::stoul(*cl);
        request_.body = buffer.substr(head_end + 4);
        // Part of the body may have come with the head, so only the remainder is read. If the peer
        // closes early the result is false, and serve() neither records the request nor runs the
        // handler.
        while (request_.body.size() < length) {
            const int n = SSL_read(ssl_, chunk, sizeof chunk);
            if (n <= 0) return false;
            request_.body.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    // Borrowed from serve(), whose unique_ptr outlives this object.
    SSL* ssl_;
    RecordedRequest request_;
};

}  // namespace

const std::string* RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        // HTTP header names ignore case. With duplicates the first one wins, and the pointer stays
        // valid only while the headers vector is unchanged.
        if (lower(n) == lower(name)) return &v;
    }
    return nullptr;
}

bool ServerConnection::respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view body) {
    return write(head_text(status, headers) + "Content-Length: " + std::to_string(body.size()) +
                 "\r\n\r\n") &&
           write(body);
}

bool ServerConnection::start_chunked(int status,
                                     const std::vector<std::pair<std::string, std::string>>& headers) {
    return write(head_text(status, headers) + "Transfer-Encoding: chunked\r\n\r\n");
}

bool ServerConnection::chunk(std::string_view bytes) {
    char size[32];
    // Chunk sizes are hexadecimal: 26 bytes give "1a". Pass at least one byte, because an empty
    // chunk is written as the same bytes that end_chunked() sends.
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return write(std::string(size) + std::string(bytes) + "\r\n");
}

bool ServerConnection::end_chunked() {
    return write("0\r\n\r\n");
}

struct HttpsServer::Tls {
    std::unique_ptr<SSL_CTX, CtxDeleter> ctx;
};

HttpsServer::HttpsServer(Handler handler, Options options)
    : tls_(std::make_unique<Tls>()), handler_(std::move(handler)) {
    ::signal(SIGPIPE, SIG_IGN);
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    check(ca_key && server_key, "keys");
    Cert ca = make_cert(ca_key.get(), "Quillora Test CA", nullptr, nullptr, 1, true, "");
    Cert leaf = make_cert(server_key.get(), options.certificate_host, ca.get(), ca_key.get(), 2, false,
                          options.certificate_host);

    char path[] = "/tmp/quillora-test-ca-XXXXXX";
    // mkstemp writes the unique name over the X's, so path has to be a writable array.
    const int fd = ::mkstemp(path);
    check(fd >= 0, "ca file");
    FILE* f = ::fdopen(fd, "w");
    PEM_write_X509(f, ca.get());
    std::fclose(f);
    ca_file_ = path;

    tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    check(tls_->ctx && SSL_CTX_use_certificate(tls_->ctx.get(), leaf.get()) == 1 &&
              SSL_CTX_use_PrivateKey(tls_->ctx.get(), server_key.get()) == 1,
          "tls context");

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listen_fd_, 64) == 0,
          "listen");
    // The port was left at zero, which lets the kernel choose a free one; getsockname then reads
    // back which it was.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The join comes before the close, since a closed descriptor's number could be reused while
    // accept4 still waits on it. After it, nothing adds to connections_.
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<Connection> connections;
    {
        // The threads are joined from a local list without the lock, because serve() needs mu_ to
        // record its request and would otherwise deadlock with this join.
        std::lock_guard lock(mu_);
        connections.swap(connections_);
    }
    for (auto& c : connections) c.thread.join();
    ::unlink(ca_file_.c_str());
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void HttpsServer::set_handler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
}

void HttpsServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Taken after accept4 returns, so waiting for a client never blocks requests() or
        // set_handler().
        std::lock_guard lock(mu_);
        if (fd < 0 || stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        // The flag is set after serve() returns, so this join waits only for a thread that is
        // about to end, not for a running handler.
        std::erase_if(connections_, [](Connection& c) {
            if (!c.finished->load()) return false;
            c.thread.join();
            return true;
        });
        // Shared by the thread and its list entry, because entries move when the vector grows or
        // is compacted.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, fd, finished] {
                                    serve(fd);
                                    finished->store(true);
                                }),
                                finished});
    }
}

void HttpsServer::serve(int fd) {
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(tls_->ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) == 1) {
        TlsConnection connection(ssl.get());
        if (connection.read_request()) {
            Handler handler;
            {
                // The request is recorded before the handler runs, so a client that has an answer
                // can count on finding it in requests(). The handler is copied and then called
                // without the lock, so a slow one does not hold up other connections.
                std::lock_guard lock(mu_);
                requests_.push_back(connection.request());
                handler = handler_;
            }
            if (handler) handler(connection);
            SSL_shutdown(ssl.get());
        }
    }
    ::close(fd);
}

}  // namespace quillora::testing
