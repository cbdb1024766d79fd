// DNS-SD over avahi-client. Every service reference owns a client connection whose watches and
// timeouts live in an epoll set of its own, so the reference has one descriptor to wait on (the
// epoll descriptor) and process_result() runs exactly its own callbacks.
#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/watch.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dns_sd.h"
#include "platform/unique_fd.h"

// The poll adapter's records; avahi declares them opaque.
struct AvahiWatch {
    // Update and free calls get only the record, not the AvahiPoll, so this pointer is how they
    // reach the epoll set and the flags of the poll they belong to.
    class EpollPoll* owner;
    int fd;
    AvahiWatchEvent events;
    // Holds events only while the watch's callback runs. watch_get_events answers from here, and
    // dispatch clears it afterwards.
    AvahiWatchEvent revents;
    AvahiWatchCallback callback;
    void* userdata;
    // Set by watch_free instead of deleting the record. Events already fetched by dispatch may
    // still point here, so the memory has to stay valid until collect.
    bool dead;
};

struct AvahiTimeout {
    class EpollPoll* owner;
    bool enabled;
    // An absolute wall-clock time, compared with gettimeofday in dispatch and passed to the
    // timerfd as such. It means something only while `enabled` is true.
    timeval when;
    AvahiTimeoutCallback callback;
    void* userdata;
    bool dead;
};

namespace {

// Errors and hang-ups are not translated because epoll reports EPOLLERR and EPOLLHUP whether or
// not they are asked for. from_epoll does hand them on.
uint32_t to_epoll(AvahiWatchEvent e) {
    uint32_t out = 0;
    if (e & AVAHI_WATCH_IN) out |= EPOLLIN;
    if (e & AVAHI_WATCH_OUT) out |= EPOLLOUT;
    return out;
}

AvahiWatchEvent from_epoll(uint32_t e) {
    int out = 0;
    if (e & EPOLLIN) out |= AVAHI_WATCH_IN;
    if (e & EPOLLOUT) out |= AVAHI_WATCH_OUT;
    if (e & EPOLLERR) out |= AVAHI_WATCH_ERR;
    if (e & EPOLLHUP) out |= AVAHI_WATCH_HUP;
    return static_cast<AvahiWatchEvent>(out);
}

// Microseconds count only when the seconds tie: {5, 900000} comes before {6, 100000} although its
// second field is larger. Equality counts as due, so a timeout set for exactly now runs in this
// round.
bool before_or_equal(const timeval& a, const timeval& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec <= b.tv_usec);
}

}  // namespace

// An AvahiPoll whose readiness is one epoll descriptor: the watches' descriptors plus a timerfd
// armed for the earliest enabled timeout.
class EpollPoll {
  public:
    // Answers null when a descriptor cannot be made or registered; the unique_ptr then closes
    // whatever was opened. The constructor is private, which is why make_unique is not used.
    static std::unique_ptr<EpollPoll> create() {
        auto p = std::unique_ptr<EpollPoll>(new EpollPoll());
        p->epfd_.reset(epoll_create1(EPOLL_CLOEXEC));
        // The clock must be CLOCK_REALTIME because the timeouts are wall-clock times. With a
        // monotonic clock, arm's absolute values would lie far in the future. TFD_NONBLOCK keeps
        // the read in dispatch from hanging if the timer was set again after epoll reported it.
        p->timerfd_.reset(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
        if (!p->epfd_ || !p->timerfd_) return nullptr;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // A null pointer marks the timerfd. Watches register the address of their own record,
        // which is never null, so dispatch can tell the two apart.
        ev.data.ptr = nullptr;
        if (epoll_ctl(p->epfd_.get(), EPOLL_CTL_ADD, p->timerfd_.get(), &ev) != 0) return nullptr;
        return p;
    }
    // The address of this object is stored in api_.userdata and in the `owner` of each record, so
    // it must stay where it was created.
    EpollPoll(const EpollPoll&) = delete;
    EpollPoll& operator=(const EpollPoll&) = delete;
    ~EpollPoll() {
        for (auto* w : watches_) delete w;
        for (auto* t : timeouts_) delete t;
    }

    const AvahiPoll* api() const { return &api_; }
    int fd() const { return epfd_.get(); }

    // Runs the callbacks of every ready watch and every due timeout, without waiting.
    void dispatch() {
        epoll_event events[16];
        // The zero timeout makes this a poll. The set is level-triggered, so when more than 16
        // descriptors are ready the rest stay readable and come up in a later call. On failure n
        // is -1, the loop is skipped and due timeouts still run.
        const int n = epoll_wait(epfd_.get(), events, 16, 0);
        for (int i = 0; i < n; ++i) {
            auto* w = static_cast<AvahiWatch*>(events[i].data.ptr);
            if (w == nullptr) {
                std::uint64_t expirations = 0;
                // Reading clears the expiration; otherwise the epoll descriptor would stay
                // readable. The count is not needed, since the due timeouts are found by comparing
                // times below.
                const ssize_t r = read(timerfd_.get(), &expirations, sizeof expirations);
                (void)r;
                continue;
            }
            // A callback earlier in this loop may have freed this watch after epoll_wait had
            // already returned its event. The record still exists because collect has not run yet.
            if (w->dead) continue;
            // Stored before the call because the callback may ask for the events through
            // watch_get_events rather than use its argument.
            w->revents = from_epoll(events[i].events);
            w->callback(w, w->fd, w->revents, w->userdata);
            if (!w->dead) w->revents = static_cast<AvahiWatchEvent>(0);
        }
        timeval now{};
        gettimeofday(&now, nullptr);
        // A callback may add timeouts; only those present now run in this round.
        std::vector<AvahiTimeout*> due;
        for (auto* t : timeouts_)
            if (!t->dead && t->enabled && before_or_equal(t->when, now)) due.push_back(t);
        for (auto* t : due) {
            // Checked again because a callback run earlier in this loop may have freed or disabled
            // this timeout after it was put into `due`.
            if (t->dead || !t->enabled) continue;
            // Timeouts fire once. Clearing the flag before the call lets the callback enable the
            // same timeout again through timeout_update; clearing it afterwards would undo that.
            // Left set, the passed time would make arm fire the timerfd again at once, round after
            // round.
            t->enabled = false;
            t->callback(t, t->userdata);
        }
        // Records may be deleted only here, when neither `events` nor `due` is used any more.
        // Arming comes last so that it sees each change the callbacks made.
        collect();
        arm();
    }

  private:
    EpollPoll() {
        api_.userdata = this;
        api_.watch_new = &EpollPoll::watch_new;
        api_.watch_update = &EpollPoll::watch_update;
        api_.watch_get_events = &EpollPoll::watch_get_events;
        api_.watch_free = &EpollPoll::watch_free;
        api_.timeout_new = &EpollPoll::timeout_new;
        api_.timeout_update = &EpollPoll::timeout_update;
        api_.timeout_free = &EpollPoll::timeout_free;
    }

    static EpollPoll* self(const AvahiPoll* api) { return static_cast<EpollPoll*>(api->userdata); }

    static AvahiWatch* watch_new(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback cb,
                                 void* userdata) {
        auto* p = self(api);
        auto* w = new AvahiWatch{p, fd, event, static_cast<AvahiWatchEvent>(0), cb, userdata, false};
        epoll_event ev{};
        ev.events = to_epoll(event);
        ev.data.ptr = w;
        // The record joins the list only after epoll has accepted the descriptor. On failure it is
        // deleted and null tells the library that there is no watch.
        if (epoll_ctl(p->epfd_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
            delete w;
            return nullptr;
        }
        p->watches_.push_back(w);
        return w;
    }
    static void watch_update(AvahiWatch* w, AvahiWatchEvent event) {
        w->events = event;
        epoll_event ev{};
        ev.events = to_epoll(event);
        ev.data.ptr = w;
        epoll_ctl(w->owner->epfd_.get(), EPOLL_CTL_MOD, w->fd, &ev);
    }
    static AvahiWatchEvent watch_get_events(AvahiWatch* w) { return w->revents; }
    static void watch_free(AvahiWatch* w) {
        // Removing the descriptor at once stops new events from naming this record; the `dead`
        // flag covers those already fetched. A record freed outside dispatch stays in the list
        // until the next dispatch or the destructor.
        epoll_ctl(w->owner->epfd_.get(), EPOLL_CTL_DEL, w->fd, nullptr);
        w->dead = true;
        w->owner->garbage_ = true;
    }
    static AvahiTimeout* timeout_new(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback cb,
                                     void* userdata) {
        auto* p = self(api);
        // A null time creates the timeout disabled, with a zero `when` that is not looked at until
        // timeout_update supplies a real one.
        auto* t = new AvahiTimeout{p, tv != nullptr, tv != nullptr ? *tv : timeval{}, cb, userdata, false};
        p->timeouts_.push_back(t);
        p->arm();
        return t;
    }
    static void timeout_update(AvahiTimeout* t, const timeval* tv) {
        t->enabled = tv != nullptr;
        // Disabling keeps the old time, which does no harm because dispatch and arm test `enabled`
        // first.
        if (tv != nullptr) t->when = *tv;
        t->owner->arm();
    }
    static void timeout_free(AvahiTimeout* t) {
        // Must come before arm, which skips dead timeouts. Otherwise the timerfd could stay set
        // for a timeout that no longer exists.
        t->dead = true;
        t->owner->garbage_ = true;
        t->owner->arm();
    }

    void collect() {
        if (!garbage_) return;
        garbage_ = false;
        watches_.remove_if([](AvahiWatch* w) {
            if (!w->dead) return false;
            delete w;
            return true;
        });
        timeouts_.remove_if([](AvahiTimeout* t) {
            if (!t->dead) return false;
            delete t;
            return true;
        });
    }

    // Arms the timerfd for the earliest enabled timeout (a time already passed fires at once).
    void arm() {
        const timeval* earliest = nullptr;
        for (auto* t : timeouts_)
            if (!t->dead && t->enabled && (earliest == nullptr || before_or_equal(t->when, *earliest)))
                earliest = &t->when;
        // An all-zero value disarms the timerfd, which is what happens when no timeout is enabled.
        itimerspec spec{};
        if (earliest != nullptr) {
            spec.it_value.tv_sec = earliest->tv_sec;
            // Microseconds become nanoseconds: a timeout at 12 s and 500000 µs gives tv_sec 12 and
            // tv_nsec 500000000.
            spec.it_value.tv_nsec = static_cast<long>(earliest->tv_usec) * 1000;
            // A timeout at time zero means "now", but a zero value would disarm the timer. One
            // nanosecond is also long past and fires at once.
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
        }
        timerfd_settime(timerfd_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    AvahiPoll api_{};
    quillora::platform::UniqueFd epfd_;
    quillora::platform::UniqueFd timerfd_;
    std::list<AvahiWatch*> watches_;
    std::list<AvahiTimeout*> timeouts_;
    bool garbage_ = false;
};

namespace quillora::platform::dns_sd {
namespace {

// Folds avahi's error numbers into the few that the interface knows. Anything not listed becomes
// kErrUnknown, so a caller never sees a raw avahi number.
ErrorType map_avahi_error(int error) {
    switch (error) {
        case AVAHI_OK:
            return kNoError;
        case AVAHI_ERR_NO_DAEMON:
        case AVAHI_ERR_DISCONNECTED:
        case AVAHI_ERR_BAD_STATE:
        case AVAHI_ERR_DBUS_ERROR:
            return kErrServiceNotRunning;
        // The bus or the daemon refused this program access to local-network lookups.
        case AVAHI_ERR_ACCESS_DENIED:
        case AVAHI_ERR_NOT_PERMITTED:
            return kErrPolicyDenied;
        case AVAHI_ERR_TIMEOUT:
            return kErrTimeout;
        case AVAHI_ERR_NO_MEMORY:
            return kErrNoMemory;
        case AVAHI_ERR_NOT_FOUND:
            return kErrNoSuchRecord;
        case AVAHI_ERR_INVALID_HOST_NAME:
        case AVAHI_ERR_INVALID_DOMAIN_NAME:
        case AVAHI_ERR_INVALID_SERVICE_NAME:
        case AVAHI_ERR_INVALID_SERVICE_TYPE:
        case AVAHI_ERR_INVALID_INTERFACE:
        case AVAHI_ERR_INVALID_PROTOCOL:
        case AVAHI_ERR_INVALID_FLAGS:
        case AVAHI_ERR_INVALID_ARGUMENT:
            return kErrBadParam;
        default:
            return kErrUnknown;
    }
}

// The lookup names avahi takes carry no final dot; replies get it back.
std::string without_final_dot(const char* text) {
    // Null counts as empty text. At most one dot is removed: "_http._tcp." becomes "_http._tcp",
    // and "." becomes "".
    std::string s = text != nullptr ? text : "";
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}
std::string with_final_dot(const char* text) {
    std::string s = text != nullptr ? text : "";
    // Text that already ends in a dot is left alone, so nothing gets two. Empty or null text
    // becomes ".", the root name.
    if (s.empty() || s.back() != '.') s.push_back('.');
    return s;
}

AvahiLookupFlags lookup_flags(Flags flags) {
    return static_cast<AvahiLookupFlags>((flags & kFlagsForceMulticast) != 0 ? AVAHI_LOOKUP_USE_MULTICAST
                                                                             : 0);
}

struct ClientFree {
    void operator()(AvahiClient* c) const { avahi_client_free(c); }
};

// One operation: its poll set, its client connection and the lookup object made on it.
class AvahiRef : public ServiceRef {
  public:
    ~AvahiRef() override {
        // The lookup objects go with the client; the client before the poll it uses.
        client_.reset();
        poll_.reset();
    }
    // The poll is created in connect, so before a start, or after one that failed to create it,
    // the answer is -1.
    int sock_fd() const override { return poll_ ? poll_->fd() : -1; }

    ErrorType process_result() override {
        poll_->dispatch();
        // Looked at after dispatch because on_client sets it from there. It is never reset: once
        // the connection has failed, each further call answers the same error, and the gathered
        // batch is not delivered.
        if (failed_ != kNoError) {
            const ErrorType e = failed_;
            return e;
        }
        deliver_batch();
        return kNoError;
    }

  protected:
    ErrorType connect() {
        poll_ = EpollPoll::create();
        if (!poll_) return kErrNoMemory;
        int error = 0;
        // The library calls on_client before this function returns, while client_ is still empty.
        // on_client therefore touches only failed_ and must not use the client.
        client_.reset(avahi_client_new(poll_->api(), static_cast<AvahiClientFlags>(0), &AvahiRef::on_client,
                                       this, &error));
        if (!client_) return map_avahi_error(error);
        return kNoError;
    }
    // Needs a live client, so it is used only after connect has succeeded. The error number is
    // kept per client, not per lookup object, so it has to be read right where the failure shows.
    ErrorType client_error() const { return map_avahi_error(avahi_client_errno(client_.get())); }
    // Replies gathered during one dispatch, delivered afterwards with "more coming" on all but the
    // last (only the address lookup batches).
    virtual void deliver_batch() {}

    // Declared before client_ so that even the implicit order of member destruction frees the
    // client first. Freeing it calls back into this poll to drop watches and timeouts.
    std::unique_ptr<EpollPoll> poll_;
    std::unique_ptr<AvahiClient, ClientFree> client_;
    ErrorType failed_ = kNoError;

  private:
    static void on_client(AvahiClient*, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiRef*>(userdata);
        if (state == AVAHI_CLIENT_FAILURE) self->failed_ = kErrServiceNotRunning;
    }
};

class BrowseRef final : public AvahiRef {
  public:
    ErrorType start(std::uint32_t index, const char* type, const char* domain, Flags flags, BrowseReply cb,
                    void* ctx) {
        // Callback and context are set before any lookup object exists, so on_event can never find
        // them empty.
        cb_ = cb;
        ctx_ = ctx;
        if (auto e = connect(); e != kNoError) return e;
        const std::string t = without_final_dot(type);
        const std::string d = without_final_dot(domain);
        browser_ =
            avahi_service_browser_new(client_.get(), static_cast<AvahiIfIndex>(index), AVAHI_PROTO_INET,
                                      t.c_str(), d.c_str(), lookup_flags(flags), &BrowseRef::on_event, this);
        // The browser belongs to the client and is freed with it, so the raw pointer serves only
        // to tell success from failure.
        return browser_ != nullptr ? kNoError : client_error();
    }

  private:
    static void on_event(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                         void* userdata) {
        auto* self = static_cast<BrowseRef*>(userdata);
        // avahi marks an unspecified interface with a negative index, while replies carry an
        // unsigned one; it is reported as 0 instead of wrapping to a huge number.
        const auto index = static_cast<std::uint32_t>(interface < 0 ? 0 : interface);
        switch (event) {
            case AVAHI_BROWSER_NEW:
            case AVAHI_BROWSER_REMOVE: {
                const std::string t = with_final_dot(type);
                const std::string d = with_final_dot(domain);
                // Called straight from inside dispatch, without batching, so "more coming" is
                // never set here. The strings live only until the callback returns, and a caller
                // who needs them must copy them. The poll is still in use at this point, so the
                // callback must not destroy the reference.
                self->cb_(self, event == AVAHI_BROWSER_NEW ? kFlagsAdd : 0, index, kNoError, name, t.c_str(),
                          d.c_str(), self->ctx_);
                break;
            }
            case AVAHI_BROWSER_FAILURE:
                self->cb_(self, 0, index, self->client_error(), nullptr, nullptr, nullptr, self->ctx_);
                break;
            // The remaining events only report progress of the browse, such as the end of the
            // cached entries, and have no counterpart among the replies.
            default:
                break;
        }
    }
    BrowseReply cb_ = nullptr;
    void* ctx_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
};

class ResolveRef final : public AvahiRef {
  public:
    ErrorType start(std::uint32_t index, const char* name, const char* type, const char* domain, Flags flags,
                    ResolveReply cb, void* ctx) {
        cb_ = cb;
        ctx_ = ctx;
        if (auto e = connect(); e != kNoError) return e;
        const std::string t = without_final_dot(type);
        const std::string d = without_final_dot(domain);
        resolver_ = avahi_service_resolver_new(client_.get(), static_cast<AvahiIfIndex>(index),
                                               AVAHI_PROTO_INET, name, t.c_str(), d.c_str(), AVAHI_PROTO_INET,
                                               lookup_flags(flags), &ResolveRef::on_event, this);
        return resolver_ != nullptr ? kNoError : client_error();
    }

  private:
    static void on_event(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* host_name, const AvahiAddress*, uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<ResolveRef*>(userdata);
        const auto index = static_cast<std::uint32_t>(interface < 0 ? 0 : interface);
        if (event != AVAHI_RESOLVER_FOUND) {
            self->cb_(self, 0, index, self->client_error(), nullptr, nullptr, 0, 0, nullptr, self->ctx_);
            return;
        }
        // The TXT record in its wire form: each string with its length byte; an empty record is
        // the one empty string.
        std::size_t length = 0;
        // The strings "a=1" and "b" give (1 + 3) + (1 + 1) = 6 bytes: 03 'a' '=' '1' 01 'b'.
        for (AvahiStringList* l = txt; l != nullptr; l = avahi_string_list_get_next(l)) length += 1 + l->size;
        // With no strings the buffer is a single zero byte, which is the length byte of one empty
        // string. The serializer is then skipped, and the reply still has a length of 1 and a
        // valid pointer.
        std::vector<unsigned char> record(length == 0 ? 1 : length, 0);
        if (length != 0) avahi_string_list_serialize(txt, record.data(), record.size());
        char full[AVAHI_DOMAIN_NAME_MAX] = {};
        // Joining through the library also escapes dots and backslashes inside the instance name,
        // which plain concatenation would turn into label separators.
        if (avahi_service_name_join(full, sizeof full, name, type, domain) < 0) full[0] = '\0';
        const std::string full_name = with_final_dot(full);
        const std::string host = with_final_dot(host_name);
        // The reply's length field has 16 bits. Capping at 65535 keeps a larger size from wrapping
        // round to a small number.
        const auto txt_length = static_cast<std::uint16_t>(std::min<std::size_t>(record.size(), 0xffff));
        // avahi hands the port over in host byte order and the reply wants network order: port 80
        // goes out as the bytes 00 50.
        self->cb_(self, 0, index, kNoError, full_name.c_str(), host.c_str(), htons(port), txt_length,
                  record.data(), self->ctx_);
    }
    ResolveReply cb_ = nullptr;
    void* ctx_ = nullptr;
    AvahiServiceResolver* resolver_ = nullptr;
};

// Address lookup: a browser for the host's A records on one interface.
class AddrInfoRef final : public AvahiRef {
  public:
    ErrorType start(std::uint32_t index, const char* host, Flags flags, AddrInfoReply cb, void* ctx) {
        cb_ = cb;
        ctx_ = ctx;
        if (auto e = connect(); e != kNoError) return e;
        const std::string h = without_final_dot(host);
        browser_ = avahi_record_browser_new(client_.get(), static_cast<AvahiIfIndex>(index), AVAHI_PROTO_INET,
                                            h.c_str(), AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A,
                                            lookup_flags(flags), &AddrInfoRef::on_event, this);
        return browser_ != nullptr ? kNoError : client_error();
    }

  private:
    // A reply held until dispatch is over. It owns copies of the name and the address because the
    // pointers avahi passes are valid only during its callback.
    struct Pending {
        Flags flags;
        std::uint32_t index;
        ErrorType error;
        std::string host;
        bool has_address;
        sockaddr_in address;
        std::uint32_t ttl;
    };

    static void on_event(AvahiRecordBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                         const char* name, uint16_t, uint16_t, const void* rdata, size_t size,
                         AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AddrInfoRef*>(userdata);
        // Zeroed, so the error starts as kNoError and a failure entry keeps no flags, no address
        // and a lifetime of 0.
        Pending p{};
        p.index = static_cast<std::uint32_t>(interface < 0 ? 0 : interface);
        switch (event) {
            case AVAHI_BROWSER_NEW:
            case AVAHI_BROWSER_REMOVE:
                // The data of an A record is exactly four bytes; anything else is dropped without
                // a reply.
                if (size != 4 || rdata == nullptr) return;
                p.flags = event == AVAHI_BROWSER_NEW ? kFlagsAdd : 0;
                p.host = with_final_dot(name);
                p.has_address = true;
                p.address.sin_family = AF_INET;
                // The record bytes are already in network order, as s_addr expects, so they are
                // copied without a swap.
                std::memcpy(&p.address.sin_addr.s_addr, rdata, 4);
                p.ttl = event == AVAHI_BROWSER_NEW ? kNominalTtlSeconds : 0;
                break;
            case AVAHI_BROWSER_FAILURE:
                p.error = self->client_error();
                break;
            default:
                return;
        }
        self->batch_.push_back(std::move(p));
    }

    void deliver_batch() override {
        // The batch is taken out first, so the loop runs over a list of its own and the member is
        // empty and ready for the next dispatch.
        auto batch = std::move(batch_);
        batch_.clear();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Pending& p = batch[i];
            // Whether another reply follows is known only once the whole batch is there. Three new
            // addresses go out with flags 3, 3 and 2: add plus "more coming" twice, then add
            // alone.
            const Flags more = i + 1 < batch.size() ? kFlagsMoreComing : 0;
            cb_(this, p.flags | more, p.index, p.error, p.error == kNoError ? p.host.c_str() : nullptr,
                p.has_address ? reinterpret_cast<const sockaddr*>(&p.address) : nullptr, p.ttl, ctx_);
        }
    }

    AddrInfoReply cb_ = nullptr;
    void* ctx_ = nullptr;
    AvahiRecordBrowser* browser_ = nullptr;
    std::vector<Pending> batch_;
};

// Making the client and the lookup object are blocking D-Bus calls, each waiting up to the bus's
// 25 s default when the daemon has stopped answering. So a start runs on a thread of its own and the
// caller waits for it only until its deadline. A late start is left to that thread, which drops
// what it made once the calls return; no callback of it runs, since callbacks run only from
// process_result, which nobody calls on it.
template <class Ref, class Start>
ErrorType bounded_start(ServiceRefPtr& out, Deadline until, Start start) {
    // Owned jointly by the caller and the worker thread, so it survives whichever side finishes
    // first. `mu` guards the fields below the condition variable.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        ErrorType error = kNoError;
        std::unique_ptr<Ref> ref;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, start = std::move(start)]() mutable {
            auto ref = std::make_unique<Ref>();
            const ErrorType error = start(*ref);
            // Declared outside the locked block, so a late reference is destroyed after the mutex
            // is released. Tearing down its client never happens under the lock.
            std::unique_ptr<Ref> late;
            {
                std::lock_guard lock(shared->mu);
                shared->done = true;
                shared->error = error;
                (shared->abandoned ? late : shared->ref) = std::move(ref);
            }
            shared->cv.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so nothing was begun and `out` is untouched.
        return kErrNoMemory;
    }
    std::unique_lock lock(shared->mu);
    const auto finished = [&] { return shared->done; };
    // Deadline::max() means no limit. A plain wait avoids doing time arithmetic on the largest
    // representable value.
    if (until == Deadline::max()) {
        shared->cv.wait(lock, finished);
    } else if (!shared->cv.wait_until(lock, until, finished)) {
        // Set under the same lock as `done`, so exactly one side ends up with the reference:
        // either the worker finishes first and the caller takes it, or the worker sees this flag
        // and drops it. A start that finishes just as time runs out still counts, because the
        // predicate is tested once more.
        shared->abandoned = true;
        return kErrTimeout;
    }
    // After a failed start the half-made reference stays in `shared` and goes with its last owner;
    // the caller's `out` is not changed.
    if (shared->error != kNoError) return shared->error;
    out = std::move(shared->ref);
    return kNoError;
}

class AvahiDnsSd final : public DnsSd {
  public:
    ErrorType browse(ServiceRefPtr& ref, Flags flags, std::uint32_t index, const char* type,
                     const char* domain, BrowseReply cb, void* ctx, Deadline until) override {
        // Must come before the std::string copies below, which may not be built from null.
        if (type == nullptr || domain == nullptr || cb == nullptr) return kErrBadParam;
        return bounded_start<BrowseRef>(ref, until,
                                        [=, t = std::string(type), d = std::string(domain)](BrowseRef& r) {
                                            return r.start(index, t.c_str(), d.c_str(), flags, cb, ctx);
                                        });
    }
    ErrorType resolve(ServiceRefPtr& ref, Flags flags, std::uint32_t index, const char* name,
                      const char* type, const char* domain, ResolveReply cb, void* ctx,
                      Deadline until) override {
        if (name == nullptr || type == nullptr || domain == nullptr || cb == nullptr) return kErrBadParam;
        return bounded_start<ResolveRef>(
            ref, until,
            [=, n = std::string(name), t = std::string(type), d = std::string(domain)](ResolveRef& r) {
                return r.start(index, n.c_str(), t.c_str(), d.c_str(), flags, cb, ctx);
            });
    }
    ErrorType get_addr_info(ServiceRefPtr& ref, Flags flags, std::uint32_t index, std::uint32_t protocol,
                            const char* host, AddrInfoReply cb, void* ctx, Deadline until) override {
        // The lookup asks for A records only, so any protocol value other than plain IPv4 is
        // refused, including one that combines it with further bits.
        if (host == nullptr || cb == nullptr || protocol != kProtocolIPv4) return kErrBadParam;
        return bounded_start<AddrInfoRef>(ref, until, [=, h = std::string(host)](AddrInfoRef& r) {
            return r.start(index, h.c_str(), flags, cb, ctx);
        });
    }
};

}  // namespace

std::shared_ptr<DnsSd> avahi_dns_sd() {
    // Created on the first call, which C++ makes thread-safe for a local static, and then shared.
    // The object has no fields, so concurrent starts through it share no state of its own.
    static const auto instance = std::make_shared<AvahiDnsSd>();
    return instance;
}

}  // namespace quillora::platform::dns_sd
