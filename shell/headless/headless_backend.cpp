#include "shell/headless/headless_backend.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "shell/headless/handoff.h"

namespace quillora::shell::headless {

bool several_cpus() {
    // Read once: the process's CPU set is fixed at launch (taskset) in every use of this backend.
    static const bool several = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
        return CPU_COUNT(&set) > 1;
    }();
    return several;
}

std::string HeadlessWindow::title() const {
    return title_;
}
Size HeadlessWindow::inner_size() const {
    return size_;
}

// Either answers_ or pending_ is empty at any time: a callback waits here only when no answer is
// stored, and queue_answer stores one only when no callback waits. With answers A and B queued,
// the first two panels get A and B and a third stays open.
void QueuedPanels::open(Pending answer) {
    if (!answers_.empty()) {
        Json a = std::move(answers_.front());
        answers_.pop_front();
        // Answer on a later turn of the loop, as a real panel would.
        post_([answer = std::move(answer), a = std::move(a)] { answer(a); });
        return;
    }
    if (dismiss_new_) {
        post_([answer = std::move(answer)] { answer(Json()); });
        return;
    }
    pending_.push_back(std::move(answer));
}

void QueuedPanels::show_save(const Window*, SavePanelRequest request, SavePanelDone done) {
    last_save_ = request;
    open([done = std::move(done)](const Json& a) {
        if (a.is_string())
            done(a.get<std::string>());
        else
            done(std::nullopt);
    });
}

// An empty array, or one holding no strings, yields an empty list of paths, which is not the same
// result as a dismissal.
void QueuedPanels::show_open(const Window*, OpenPanelRequest, OpenPanelDone done) {
    open([done = std::move(done)](const Json& a) {
        if (a.is_array()) {
            std::vector<std::string> paths;
            for (const auto& p : a)
                if (p.is_string()) paths.push_back(p.get<std::string>());
            done(std::move(paths));
        } else if (a.is_string()) {
            done(std::vector<std::string>{a.get<std::string>()});
        } else {
            done(std::nullopt);
        }
    });
}

void QueuedPanels::queue_answer(Json answer) {
    if (!pending_.empty()) {
        auto p = std::move(pending_.front());
        // Taken off before it is called, since the callback may open another panel and change the
        // deque.
        pending_.pop_front();
        p(answer);
        return;
    }
    answers_.push_back(std::move(answer));
}

void QueuedPanels::dismiss_open_panels() {
    // Set before the callbacks run, so a panel that one of them opens is dismissed as well instead
    // of waiting.
    dismiss_new_ = true;
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& p : pending) p(Json());
}

HeadlessBackend::HeadlessBackend()
    : panels_([this](std::function<void()> fn) { post_main(std::move(fn)); }) {}

void HeadlessBackend::attach(const BackendInit& init) {
    core_ = init.core;
    key_ = init.invoke_key;
    scripts_ = init.plugin_scripts;
}

std::expected<void, EventLoopFailure> HeadlessBackend::create_event_loop(const GeneratedContext&) {
    // On Linux the main thread's id equals the process id: in process 4200 the main thread is 4200
    // and a worker may be 4207.
    if (!any_thread_ && ::getpid() != static_cast<pid_t>(::syscall(SYS_gettid)))
        return std::unexpected(EventLoopFailure{true, "not on the main thread"});
    return {};
}

void HeadlessBackend::post_main(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
        has_work_.store(true, std::memory_order_release);
    }
    // While the loop still spins for work there is no sleeper, and this stays in user space.
    cv_.notify_one();
}

int HeadlessBackend::run(std::function<void()> on_ready) {
    on_ready();
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(mu_);
            if (!exit_code_ && queue_.empty()) {
                // A call usually follows its answer within microseconds: look for it without the
                // lock for a bounded time before sleeping. The flag is only a hint; what runs next
                // is decided under the lock.
                lock.unlock();
                spin_until([this] { return has_work_.load(std::memory_order_acquire); }, kSpinBudget);
                lock.lock();
                cv_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
            }
            if (exit_code_) return *exit_code_;
            fn = std::move(queue_.front());
            queue_.pop_front();
            if (queue_.empty()) has_work_.store(false, std::memory_order_relaxed);
        }
        fn();
    }
}

void HeadlessBackend::exit(int code) {
    {
        std::lock_guard lock(mu_);
        exit_code_ = code;
        has_work_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
}

std::expected<std::shared_ptr<Window>, std::string> HeadlessBackend::create_window(
    const WindowConfig& config) {
    auto w = std::make_shared<HeadlessWindow>(config.label, config.title,
                                              Size{int(config.width), int(config.height)});
    windows_[config.label] = w;
    return w;
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::open_window(const std::string& label) {
    WindowConfig config;
    config.label = label;
    config.title = label;
    // The dereference and the cast both hold because create_window here returns no error and
    // builds only HeadlessWindow objects.
    auto w = std::static_pointer_cast<HeadlessWindow>(*create_window(config));
    // Known to the shell like any window it created.
    core_->register_window(w);
    return w;
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::headless_window(const std::string& label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

void HeadlessBackend::deliver_channel(const std::string& window_label, std::uint64_t channel,
                                      const std::string& json) {
    if (channel_observer_) channel_observer_(window_label, channel, json);
}

void HeadlessBackend::set_channel_observer(ChannelObserver observer) {
    // Swapped in by a task, so messages delivered before that task runs still reach the previous
    // observer.
    post_main([this, observer = std::move(observer)]() mutable { channel_observer_ = std::move(observer); });
}

void HeadlessBackend::invoke(IpcRequest request, AnswerSink sink) {
    post_main([this, request = std::move(request), sink = std::move(sink)]() mutable {
        core_->handle_ipc(std::move(request), std::move(sink));
    });
}

void HeadlessBackend::invoke_from(const std::string& window, std::string command, std::string args,
                                  AnswerSink sink) {
    IpcRequest r;
    r.key = key_;
    r.window_label = window;
    r.webview_label = window;
    r.origin = app_origin();
    r.command = std::move(command);
    r.args = std::move(args);
    invoke(std::move(r), std::move(sink));
}

}  // namespace quillora::shell::headless
