/*
 * Puts the application together and runs its event loop. Brokers, plugins and the command handler
 * go into the builder first, then a separate thread with a large stack creates the context, and
 * the builder turns context and backend into the application. The calling thread waits for that
 * thread, so the two never use the job at the same time.
 */
#include "app/run_app.h"

#include <pthread.h>
#include <unistd.h>

#include <optional>

#include "app/dispatcher.h"
#include "app/embedded_assets.h"
#include "app/generated_context.h"
#include "app/reject_plugins.h"
#include "core/src/broker_flags.h"
#include "core/src/native_export/export_broker.h"
#include "core/src/native_files/file_broker.h"
#include "core/src/native_lan/lan_broker.h"
#include "core/src/native_print/print_broker.h"
#include "plugins/native_push_plugin.h"
#include "plugins/system_http_plugin.h"
#include "shell/fatal.h"
#include "shell/opener.h"
#include "vault/vault_plugin.h"

namespace quillora::app {
namespace {

// Lives in run_app's frame and carries input and result across the thread; the join makes it
// readable without a lock.
struct StartupJob {
    std::function<shell::GeneratedContext(shell::AssetTable)> build;
    shell::AssetTable assets;
    std::optional<shell::GeneratedContext> context;
    bool failed = false;
};

void* run_context_builder(void* arg) {
    // Named by itself before any work, so everything it does already runs under its name.
    pthread_setname_np(pthread_self(), kStartupThreadName);
    auto* job = static_cast<StartupJob*>(arg);
    // An exception leaving a thread's start function would terminate the process, so it is turned
    // into a flag for the waiting thread.
    try {
        job->context = job->build(std::move(job->assets));
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

shell::GeneratedContext build_on_startup_thread(StartupJob& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStartupThreadStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_context_builder, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) shell::fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    // The message is written and the process left directly, with status 101, so no destructors
    // run.
    if (job.failed || !job.context) {
        static constexpr char kMessage[] = "the generated configuration failed while it was being created\n";
        const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        (void)n;
        ::_exit(101);
    }
    return std::move(*job.context);
}

}  // namespace

int run_app(RunOptions options) {
    shell::Builder builder;

    manage_brokers(builder);

    // The window shell's own components, each with its default settings.
    builder.plugin(shell::opener_component()).plugin(shell::dialog_component()).plugin(shell::fs_component());
    builder.plugin(vault::vault_plugin())
        .plugin(plugins::push_plugin())
        .plugin(fold_plugin())
        .plugin(lan_internal_plugin())
        .plugin(export_internal_plugin());
    builder.setup([](const shell::AppHandle&) -> std::expected<void, std::string> { return {}; });
    builder.invoke_handler(dispatch_command);
    builder.plugin(plugins::system_http_plugin());

    // An empty build_context selects the product's own builder.
    StartupJob job{options.build_context ? options.build_context : build_generated_context,
                   make_embedded_asset_table(), std::nullopt, false};
    shell::GeneratedContext context = build_on_startup_thread(job);

    // make_backend has no default: an empty one throws here. The builder is used up by this call.
    auto app = std::move(builder).build(options.make_backend(), std::move(context));
    if (!app) shell::fatal("error while running the application: " + app.error());
    // Runs before the loop starts, so a caller can keep the handle or queue work first.
    if (options.on_built) options.on_built(app->handle());
    // Tasks, transfers and threads may still hold the application when the loop ends; it is never
    // released, so none of them meets a broker or backend in destruction.
    (void)new shell::AppHandle(app->handle());
    return app->run();
}

}  // namespace quillora::app
