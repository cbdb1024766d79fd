/*
 * Drives a single libcurl transfer by hand, without a background thread: the caller's own calls
 * move it forward. Starting a request pumps the transfer until the final response head is in, and
 * each later read pumps it again until a piece of body or the end arrives. libcurl's callbacks run
 * inside those pumps and leave their results in the response object, where the waiting loops look
 * for them. The outcome of the transfer is kept apart from the received pieces, so an error
 * surfaces after the data that preceded it.
 */
#include <curl/curl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/curl_handles.h"
#include "platform/device_http.h"

namespace quillora::platform {
namespace {

// Line endings are cut at the back only, since libcurl passes a header line with its ending still
// on. The result is a copy because the line's buffer lasts no longer than the callback.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// `name` must be in lower case, as only the line's letters are folded. The size check comes first
// so that the look at the colon's place stays in bounds.
bool header_named(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// libcurl holds `this` as callback data, so the object must stay at one address while the transfer
// lives; get() creates it on the heap for that.
class CurlResponse final : public DeviceHttpResponse {
  public:
    CurlResponse(std::shared_ptr<const std::atomic<bool>> abort) : abort_(std::move(abort)) {}

    // Call once, before any other method. Body bytes that arrive along with the head wait in
    // `chunks_` for next_chunk().
    std::expected<void, DeviceHttpError> start(const DeviceHttpRequest& req) {
        multi_.reset(curl_multi_init());
        easy_.reset(curl_easy_init());
        if (!multi_ || !easy_) return std::unexpected(DeviceHttpError{false, "client set-up failed"});
        for (const auto& h : req.headers) {
            curl_slist* next = curl_slist_append(headers_.get(), h.c_str());
            if (next == nullptr) return std::unexpected(DeviceHttpError{false, "client set-up failed"});
            // Appending to a non-empty list returns the same head, so ownership is let go first; a
            // plain reset would free the list it is about to keep. On failure above, `headers_`
            // still owns the old list.
            headers_.release();
            headers_.reset(next);
        }
        interface_ = req.interface_name;
        local_ = req.local_ipv4;
        CURL* e = easy_.get();
        bool ok = true;
        // The first failed option stops the rest from being set, and one check after the list
        // covers them all. curl_easy_setopt is variadic, so numeric options must arrive here
        // already as long.
        auto set = [&](CURLoption opt, auto value) {
            ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK;
        };
        set(CURLOPT_URL, req.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http");
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_HTTPHEADER, headers_.get());
        // An empty proxy text switches every proxy off, the environment's included.
        set(CURLOPT_PROXY, "");
        set(CURLOPT_NOPROXY, "*");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_FORBID_REUSE, 1L);
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_MAXCONNECTS, 1L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(req.request_timeout.count()));
        set(CURLOPT_SOCKOPTFUNCTION, &CurlResponse::on_socket);
        set(CURLOPT_SOCKOPTDATA, this);
        set(CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
        set(CURLOPT_WRITEDATA, this);
        if (!ok) return std::unexpected(DeviceHttpError{false, "client set-up failed"});
        if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK)
            return std::unexpected(DeviceHttpError{false, "client set-up failed"});
        added_ = true;
        while (!head_done_ && !finished_) {
            if (auto r = pump(); !r) return r;
        }
        // The transfer ended without a final head. If it failed after the head, start() still
        // succeeds and next_chunk() reports the failure.
        if (!head_done_) return std::unexpected(error_of(result_));
        return {};
    }

    ~CurlResponse() override {
        // The easy handle must leave the multi handle before either is cleaned up, and was in it
        // only if start() got that far.
        if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    }

    std::uint16_t status() const override { return static_cast<std::uint16_t>(status_); }
    std::optional<std::uint64_t> declared_length() const override {
        curl_off_t length = -1;
        // libcurl reports -1 when the length is unknown.
        if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
            length < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(length);
    }
    std::optional<std::string> content_encoding() const override { return encoding_; }

    // Pieces already received go out first, then the transfer's error, and an empty optional only
    // after a successful end.
    std::expected<std::optional<std::vector<std::uint8_t>>, DeviceHttpError> next_chunk() override {
        while (chunks_.empty() && !finished_) {
            if (auto r = pump(); !r) return std::unexpected(r.error());
        }
        if (!chunks_.empty()) {
            auto chunk = std::move(chunks_.front());
            chunks_.pop_front();
            return chunk;
        }
        if (result_ != CURLE_OK) return std::unexpected(error_of(result_));
        return std::nullopt;
    }

  private:
    // One step of the transfer: run what is ready, note its end, and wait only if the caller has
    // nothing to act on yet. The wait is at most 50 ms, which bounds how late `abort_` is noticed.
    std::expected<void, DeviceHttpError> pump() {
        if (abort_ && abort_->load(std::memory_order_acquire))
            return std::unexpected(DeviceHttpError{false, "abandoned"});
        int running = 0;
        if (curl_multi_perform(multi_.get(), &running) != CURLM_OK)
            return std::unexpected(DeviceHttpError{false, "transfer failed"});
        int queued = 0;
        // The multi handle carries one transfer, so a DONE message can only be about this one.
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                finished_ = true;
                result_ = msg->data.result;
            }
        }
        if (finished_ || (head_done_ && !chunks_.empty())) return {};
        int fds = 0;
        if (curl_multi_poll(multi_.get(), nullptr, 0, 50, &fds) != CURLM_OK)
            return std::unexpected(DeviceHttpError{false, "transfer failed"});
        return {};
    }

    DeviceHttpError error_of(CURLcode code) const {
        long os_errno = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_errno);
        // A connect that the system itself gave up on comes back as a general connect error, so
        // the saved errno is checked too.
        return DeviceHttpError{code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT,
                               curl_easy_strerror(code)};
    }

    // Leaves by the device's interface, from the interface's own address.
    static int on_socket(void* userdata, curl_socket_t fd, curlsocktype purpose) {
        auto* self = static_cast<CurlResponse*>(userdata);
        if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
        // A failure here refuses the socket, so the request fails instead of leaving by another
        // route.
        if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, self->interface_.c_str(),
                       static_cast<socklen_t>(self->interface_.size())) != 0)
            return CURL_SOCKOPT_ERROR;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Already in network byte order, so no conversion; the port stays 0 and the system picks
        // one.
        local.sin_addr.s_addr = self->local_;
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return CURL_SOCKOPT_ERROR;
        return CURL_SOCKOPT_OK;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* userdata) {
        auto* self = static_cast<CurlResponse*>(userdata);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new response head (after an interim 1xx answer): its own fields count.
            self->encoding_.reset();
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            // A blank line also ends an interim head: after a 100 the wait goes on, and the 200
            // that follows sets the status.
            if (code >= 200) {
                self->status_ = code;
                self->head_done_ = true;
            }
        } else if (!self->encoding_ && header_named(line, "content-encoding")) {
            // sizeof counts the terminating zero, 16 + 1 = 17, which here skips the colon:
            // "Content-Encoding: gzip\r\n" leaves " gzip\r\n", trimmed to "gzip".
            self->encoding_ = trim(line.substr(sizeof("content-encoding")));
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* userdata) {
        auto* self = static_cast<CurlResponse*>(userdata);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        // Copied, as libcurl's buffer is valid only during the call. One pump may add several
        // pieces, hence the queue.
        self->chunks_.emplace_back(bytes, bytes + size * count);
        return size * count;
    }

    std::shared_ptr<const std::atomic<bool>> abort_;
    // Declared before `easy_` so that it is destroyed after it.
    curl::MultiHandle multi_;
    curl::EasyHandle easy_;
    curl::Slist headers_;
    std::string interface_;
    std::uint32_t local_ = 0;
    bool added_ = false;
    bool head_done_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    long status_ = 0;
    std::optional<std::string> encoding_;
    std::deque<std::vector<std::uint8_t>> chunks_;
};

class CurlDeviceHttp final : public DeviceHttp {
  public:
    std::expected<std::unique_ptr<DeviceHttpResponse>, DeviceHttpError> get(
        const DeviceHttpRequest& request, std::shared_ptr<const std::atomic<bool>> abort) override {
        // At the first request, not when the LAN broker is made at start: initialising libcurl
        // initialises OpenSSL, some MiB and a millisecond that a start without a device need not pay.
        static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
        (void)global;
        auto response = std::make_unique<CurlResponse>(std::move(abort));
        if (auto r = response->start(request); !r) return std::unexpected(r.error());
        return response;
    }
};

}  // namespace

std::shared_ptr<DeviceHttp> curl_device_http() {
    // One instance can serve every caller, as it has no members and each get() builds its own
    // handles.
    static const auto instance = std::make_shared<CurlDeviceHttp>();
    return instance;
}

}  // namespace quillora::platform
