// URL loading over the libcurl multi interface, driven by one loop thread.
#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/curl_handles.h"
#include "platform/url_loading.h"

namespace quillora::platform::url_loading {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return &v;
    }
    return nullptr;
}

// Fields that frame the message on the wire. They are curl's to write: a page-supplied value
// could contradict the body actually sent, or smuggle a second request onto the connection.
bool is_framing_field(std::string_view name) {
    for (std::string_view f : {"content-length", "transfer-encoding", "connection", "expect", "te", "upgrade",
                               "keep-alive", "trailer"}) {
        if (iequals(name, f)) return true;
    }
    return false;
}

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

using curl::EasyHandle;
using curl::MultiHandle;
using curl::Slist;

bool append(Slist& list, const std::string& line) {
    // curl_slist_append returns the head of the list, the same pointer once the list is not empty,
    // and leaves the old list intact on failure. Hence release before reset: freeing the old head
    // would free the list just extended.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
}

class CurlLoader;

// One exchange. Any thread may call cancel; the rest runs on the loop thread. curl holds a raw
// pointer to it, so the loader's running_ keeps it alive during the transfer. It must be held by
// shared_ptr, since cancel uses shared_from_this.
class CurlExchange final : public Exchange, public std::enable_shared_from_this<CurlExchange> {
  public:
    CurlExchange(CurlLoader& loader, Request request, std::shared_ptr<Delegate> delegate)
        : loader_(loader), request_(std::move(request)), delegate_(std::move(delegate)) {}
    void cancel() override;

    // Loop thread only from here on.
    bool configure();
    CURL* easy() const { return easy_.get(); }
    void complete(std::optional<Failure> failure) {
        // completed_ is set before the call, so a second ending from inside did_complete does
        // nothing; moving delegate_ out lets it go once the call returns.
        if (completed_) return;
        completed_ = true;
        auto delegate = std::move(delegate_);
        if (delegate) delegate->did_complete(failure);
    }
    bool completed() const { return completed_; }
    // The order of the tests matters. A transfer stopped by a callback returning 0 ends in curl
    // with a write error, so the flags are asked before the remaining codes. A body that ended
    // normally counts as success even when cancel came too late to stop it.
    std::optional<Failure> failure_for(CURLcode code) const {
        if (code == CURLE_OK && head_reported_) return std::nullopt;
        if (code == CURLE_OK) return Failure::Other;  // ended without a final response
        if (aborted_ || cancel_requested_) return Failure::Cancelled;
        if (code == CURLE_OPERATION_TIMEDOUT) return Failure::TimedOut;
        return Failure::Other;
    }

    // curl takes a return value other than the byte count as an order to abort, so 0 ends the
    // transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        return static_cast<CurlExchange*>(self)->header_line(std::string_view(data, size * count))
                   ? size * count
                   : 0;
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* ex = static_cast<CurlExchange*>(self);
        const size_t n = size * count;
        if (ex->cancel_requested_ || !ex->delegate_ || !ex->head_reported_) {
            ex->aborted_ = true;
            return 0;
        }
        if (n > 0) ex->delegate_->did_receive_data({reinterpret_cast<const std::uint8_t*>(data), n});
        // The delegate may have cancelled during the call; the transfer then stops here, before
        // the queued cancel command runs.
        return ex->cancel_requested_ ? 0 : n;
    }

    std::atomic<bool> cancel_requested_{false};

  private:
    bool header_line(std::string_view line) {
        if (head_reported_) return true;  // trailers after the body
        if (line.starts_with("HTTP/")) {
            // A new status line starts a new head, so fields of an interim answer such as 103 are
            // dropped.
            response_.headers.clear();
            const auto sp = line.find(' ');
            // Three characters after the first space: "HTTP/1.1 404 Not Found" gives 404, "HTTP/2
            // 200" gives 200, and a line without a space gives 0.
            response_.status =
                sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
            return true;
        }
        if (trim(line).empty()) {
            if (response_.status < 200) return true;  // an interim answer; the real one follows
            // Set before the delegate is called; from here header lines are ignored and body bytes
            // are let through.
            head_reported_ = true;
            response_.url = request_.url;
            if (!delegate_) return false;
            if (is_redirect_status(response_.status)) {
                delegate_->did_refuse_redirect(response_);
                aborted_ = true;
                return false;
            }
            if (delegate_->did_receive_response(response_) == Disposition::Cancel) {
                aborted_ = true;
                return false;
            }
            return !cancel_requested_;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !response_.headers.empty()) {
            auto& value = response_.headers.back().second;
            value += " ";
            value += trim(line);
            return true;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        response_.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
        return true;
    }

    CurlLoader& loader_;
    Request request_;
    std::shared_ptr<Delegate> delegate_;
    EasyHandle easy_;
    Slist headers_;
#ifdef QUILLORA_URL_LOADING_TESTING
    Slist connect_to_;
#endif
    Response response_;
    bool head_reported_ = false;
    bool aborted_ = false;
    bool completed_ = false;
};

// A timer that fires at most once. run and cancel both set cancelled_, so a cancel that comes
// first keeps fire_ from running and a later one has no effect. A cancelled timer stays queued
// until due, and its captures live until then.
class CurlTimer final : public Timer {
  public:
    explicit CurlTimer(std::function<void()> fire) : fire_(std::move(fire)) {}
    void cancel() override { cancelled_ = true; }
    void run() {
        if (!cancelled_.exchange(true)) fire_();
        fire_ = nullptr;
    }

  private:
    std::function<void()> fire_;
    std::atomic<bool> cancelled_{false};
};

// Owns the multi handle and the thread that drives it. Other threads only add to commands_ and
// timers_ under mu_ and wake the loop; transfers and running_ are left to the loop thread while it
// runs, so they need no lock. Commands run in the order posted, so an exchange's start comes
// before its cancel.
class CurlLoader final : public Loader {
  public:
    explicit CurlLoader(MultiHandle multi) : multi_(std::move(multi)) {
        // Started in the body, once every member is built: thread_ is declared before the mutex
        // and queues that loop uses.
        thread_ = std::thread([this] { loop(); });
        pthread_setname_np(thread_.native_handle(), "url-loading");
    }
    ~CurlLoader() override {
        // stop_ is set by a command, so the loop thread alone writes it. After the join this
        // thread may touch running_, and the handles leave the multi handle before they are freed.
        post([this] { stop_ = true; });
        thread_.join();
        for (auto& [easy, ex] : running_) curl_multi_remove_handle(multi_.get(), easy);
    }

    std::shared_ptr<Exchange> start(Request request, std::shared_ptr<Delegate> delegate) override {
        auto ex = std::make_shared<CurlExchange>(*this, std::move(request), std::move(delegate));
        post([this, ex] {
            if (ex->cancel_requested_) return ex->complete(Failure::Cancelled);
            if (!ex->configure() || curl_multi_add_handle(multi_.get(), ex->easy()) != CURLM_OK) {
                return ex->complete(Failure::Other);
            }
            running_.emplace(ex->easy(), ex);
        });
        return ex;
    }

    std::shared_ptr<Timer> schedule(std::chrono::nanoseconds after, std::function<void()> fire) override {
        auto timer = std::make_shared<CurlTimer>(std::move(fire));
        const auto due = std::chrono::steady_clock::now() + after;
        {
            std::lock_guard lock(mu_);
            timers_.emplace(due, timer);
        }
        curl_multi_wakeup(multi_.get());
        return timer;
    }

    void post(std::function<void()> command) {
        {
            std::lock_guard lock(mu_);
            commands_.push_back(std::move(command));
        }
        curl_multi_wakeup(multi_.get());
    }

    void cancel_on_loop(const std::shared_ptr<CurlExchange>& ex) {
        if (ex->completed()) return;
        if (auto it = running_.find(ex->easy()); it != running_.end()) {
            // This runs as a command, between calls into curl, because a handle may not be removed
            // from inside one of curl's callbacks.
            curl_multi_remove_handle(multi_.get(), ex->easy());
            running_.erase(it);
        }
        ex->complete(Failure::Cancelled);
    }

  private:
    void loop() {
        while (!stop_) {
            std::deque<std::function<void()>> commands;
            {
                std::lock_guard lock(mu_);
                commands.swap(commands_);
            }
            // Run without the lock: a command may reach a delegate that calls cancel or start, and
            // these take mu_ through post.
            for (auto& c : commands) c();

            int still_running = 0;
            curl_multi_perform(multi_.get(), &still_running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                auto it = running_.find(msg->easy_handle);
                if (it == running_.end()) continue;
                // The copy keeps the exchange alive past the erase. The result is read before the
                // handle is removed, as removal makes msg invalid.
                auto ex = it->second;
                const CURLcode code = msg->data.result;
                curl_multi_remove_handle(multi_.get(), msg->easy_handle);
                running_.erase(it);
                ex->complete(ex->failure_for(code));
            }

            fire_due_timers();

            // At most a second, less when curl or a timer needs the loop sooner: with curl asking
            // for 250 ms and a timer due in 40.2 ms, the wait is 41. Rounding down would wake the
            // loop before the timer is due. An overdue timer or a queued command gives 0 and skips
            // the poll.
            long wait_ms = 1000;
            long curl_ms = -1;
            curl_multi_timeout(multi_.get(), &curl_ms);
            if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
            {
                std::lock_guard lock(mu_);
                if (!commands_.empty()) wait_ms = 0;
                if (!timers_.empty()) {
                    const auto until = timers_.begin()->first - std::chrono::steady_clock::now();
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until).count();
                    wait_ms = std::clamp<long>(static_cast<long>(ms), 0, wait_ms);
                }
            }
            if (wait_ms > 0) curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
        }
    }

    void fire_due_timers() {
        for (;;) {
            std::shared_ptr<CurlTimer> due;
            {
                std::lock_guard lock(mu_);
                if (timers_.empty() || timers_.begin()->first > std::chrono::steady_clock::now()) return;
                // Taken out one at a time and run without the lock, so a handler can schedule
                // another timer. Timers with equal due times fire in the order they were added.
                due = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            }
            due->run();
        }
    }

    MultiHandle multi_;
    std::thread thread_;
    std::mutex mu_;
    std::deque<std::function<void()>> commands_;
    std::multimap<SteadyTime, std::shared_ptr<CurlTimer>> timers_;
    std::map<CURL*, std::shared_ptr<CurlExchange>> running_;  // loop thread only
    bool stop_ = false;                                       // loop thread only
};

void CurlExchange::cancel() {
    // The flag makes the callbacks stop the transfer at their next check; the command then removes
    // the handle and reports the end. Its shared pointer keeps the exchange alive until it has
    // run.
    cancel_requested_ = true;
    loader_.post([self = shared_from_this()] { self->loader_.cancel_on_loop(self); });
}

bool CurlExchange::configure() {
    easy_.reset(curl_easy_init());
    if (!easy_) return false;
    CURL* e = easy_.get();
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };

    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // One exchange per connection: nothing carries over to the next request.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Rounded up and at least 1, since curl takes a total timeout of 0 as no limit: 1.5 ms becomes
    // 2, and 0 becomes 1.
    const long timeout_ms = std::max<long>(
        1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(request_.timeout).count()));
    set(CURLOPT_TIMEOUT_MS, timeout_ms);
    set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Larger reads mean fewer turns of the loop per body; the command-line tool reads 100 KiB at a time.
    set(CURLOPT_BUFFERSIZE, 256L * 1024);
    set(CURLOPT_HEADERFUNCTION, &CurlExchange::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlExchange::on_body);
    set(CURLOPT_WRITEDATA, this);

    // CURLOPT_CUSTOMREQUEST below changes only the method word, so HEAD needs NOBODY as well, or
    // curl would wait for a body.
    if (request_.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (request_.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    // POST, PUT and PATCH without a body still send one of length 0; a body given with GET or HEAD
    // is not sent.
    const bool carries_body =
        request_.body || request_.method == "POST" || request_.method == "PUT" || request_.method == "PATCH";
    if (carries_body && request_.method != "GET" && request_.method != "HEAD") {
        static const std::uint8_t kEmpty = 0;
        // curl does not copy these bytes, so they stay in request_ for the whole transfer. An
        // empty body still needs a non-null pointer: with null, curl would ask its read callback
        // for the data.
        const auto* data = request_.body && !request_.body->empty() ? request_.body->data() : &kEmpty;
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body ? request_.body->size() : 0));
        set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(data));
    }

    for (const auto& [name, value] : request_.headers) {
        if (is_framing_field(name)) continue;
        // "Name;" is curl's spelling of a field with an empty value ("Name:" would remove it).
        ok = ok && append(headers_, value.empty() ? name + ";" : name + ": " + value);
    }
    // A name with nothing after the colon removes curl's own field: here the Expect it may add to
    // larger bodies, below the form content type it would give a body.
    ok = ok && append(headers_, "Expect:");
    if (carries_body && !find_header(request_.headers, "content-type"))
        ok = ok && append(headers_, "Content-Type:");
    set(CURLOPT_HTTPHEADER, headers_.get());

#ifdef QUILLORA_URL_LOADING_TESTING
    if (!request_.routing.ca_file.empty()) set(CURLOPT_CAINFO, request_.routing.ca_file.c_str());
    if (!request_.routing.connect_to.empty()) {
        ok = ok && append(connect_to_, request_.routing.connect_to);
        set(CURLOPT_CONNECT_TO, connect_to_.get());
    }
#endif
    return ok;
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
    return find_header(headers, name);
}
const std::string* Response::header(std::string_view name) const {
    return find_header(headers, name);
}

std::expected<std::unique_ptr<Loader>, std::string> Loader::create() {
    // Runs once per process; a failure is remembered and answers each later create.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK)
        return std::unexpected(std::string("curl_global_init: ") + curl_easy_strerror(global));
    MultiHandle multi(curl_multi_init());
    if (!multi) return std::unexpected(std::string("curl_multi_init failed"));
    return std::make_unique<CurlLoader>(std::move(multi));
}

Loader& Loader::shared() {
    // Leaked on purpose: exchanges may still run while the process leaves.
    static Loader* loader = [] {
        auto created = create();
        if (!created) {
            std::fprintf(stderr, "url loading unavailable: %s\n", created.error().c_str());
            std::abort();
        }
        return created->release();
    }();
    return *loader;
}

}  // namespace quillora::platform::url_loading
