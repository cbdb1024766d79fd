// An in-process backend without a display: the shell's whole wiring for tests and the bridge
// driver. The main thread runs a plain task queue; windows are state the test sets; file panels
// answer from a queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "shell/app.h"
#include "shell/backend.h"

namespace quillora::shell::headless {

class HeadlessWindow final : public Window {
  public:
    HeadlessWindow(std::string label, std::string title, Size size)
        : label_(std::move(label)), title_(std::move(title)), size_(size) {}
    const std::string& label() const override { return label_; }
    std::string title() const override;
    bool is_visible() const override { return visible_; }
    bool is_focused() const override { return focused_; }
    bool is_minimized() const override { return minimized_; }
    bool is_maximized() const override { return maximized_; }
    Size inner_size() const override;

    void set_visible(bool v) { visible_ = v; }
    void set_focused(bool v) { focused_ = v; }
    void set_minimized(bool v) { minimized_ = v; }

  private:
    std::string label_;
    std::string title_;
    Size size_;
    std::atomic<bool> visible_{true}, focused_{true}, minimized_{false}, maximized_{false};
};

// Panels that answer from a queue: a save panel takes a path text (or null: dismissed), an open
// panel a list of paths (or null). A panel with no queued answer stays open until one arrives.
class QueuedPanels final : public FilePanels {
  public:
    explicit QueuedPanels(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
    void show_save(const Window* parent, SavePanelRequest request, SavePanelDone done) override;
    void show_open(const Window* parent, OpenPanelRequest request, OpenPanelDone done) override;

    // Queues one answer (a JSON value). Main thread.
    void queue_answer(Json answer);
    // Answers every open panel as dismissed, and every panel opened later without a queued answer
    // too (no answer can come any more). Main thread.
    void dismiss_open_panels();
    std::size_t open_panels() const { return pending_.size(); }
    // What the last panel was asked to show.
    const std::optional<SavePanelRequest>& last_save_request() const { return last_save_; }

  private:
    using Pending = std::function<void(const Json&)>;
    void open(Pending answer);
    std::function<void(std::function<void()>)> post_;
    std::deque<Json> answers_;
    std::deque<Pending> pending_;
    std::optional<SavePanelRequest> last_save_;
    bool dismiss_new_ = false;
};

// Records the addresses the opener hands to the desktop; opens nothing.
class RecordingLauncher final : public UrlLauncher {
  public:
    std::expected<void, std::string> launch(const std::string& url) override {
        std::lock_guard lock(mu_);
        launched_.push_back(url);
        return {};
    }
    std::vector<std::string> launched() const {
        std::lock_guard lock(mu_);
        return launched_;
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::string> launched_;
};

class HeadlessBackend final : public Backend {
  public:
    using ChannelObserver =
        std::function<void(const std::string& window, std::uint64_t id, const std::string& json)>;

    HeadlessBackend();

    std::string app_origin() const override { return "app"; }
    void attach(const BackendInit& init) override;
    void install_default_menu() override {}
    std::expected<void, EventLoopFailure> create_event_loop(const GeneratedContext& context) override;
    void post_main(std::function<void()> fn) override;
    int run(std::function<void()> on_ready) override;
    void exit(int code) override;
    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config) override;
    void deliver_channel(const std::string& window_label, std::uint64_t channel,
                         const std::string& json) override;
    FilePanels& file_panels() override { return panels_; }
    UrlLauncher& url_launcher() override { return launcher_; }
    RecordingLauncher& launcher() { return launcher_; }

    // For the page side (tests, the driver). All safe from any thread unless noted.
    const std::string& invoke_key() const { return key_; }
    const std::vector<std::string>& plugin_scripts() const { return scripts_; }
    // Sends one call as the page would; the answer comes through `sink` on the main thread.
    void invoke(IpcRequest request, AnswerSink sink);
    // A page call with the right key from the window "main" of the app's own origin.
    void invoke_from(const std::string& window, std::string command, std::string args, AnswerSink sink);
    void set_channel_observer(ChannelObserver observer);
    QueuedPanels& panels() { return panels_; }
    // Opens a further window with the given label (main thread).
    std::shared_ptr<HeadlessWindow> open_window(const std::string& label);
    std::shared_ptr<HeadlessWindow> headless_window(const std::string& label);
    // The main-thread identity check is skipped, for tests that run the loop on a test thread.
    void allow_any_thread() { any_thread_ = true; }

  private:
    AppCore* core_ = nullptr;
    std::string key_;
    std::vector<std::string> scripts_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    // Set under `mu_` while the queue holds work or the loop is told to end; read without it by
    // the loop's spin.
    std::atomic<bool> has_work_{false};
    std::optional<int> exit_code_;
    ChannelObserver channel_observer_;
    QueuedPanels panels_;
    RecordingLauncher launcher_;
    std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
    bool any_thread_ = false;
};

}  // namespace quillora::shell::headless
