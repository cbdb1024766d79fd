/*
 * Starts the application on the headless backend and checks what a page or a caller can observe:
 * the order of registration, the texts of refused commands, the name of the start-up thread and
 * the way a run ends. Tests that need only a running application use HeadlessApp. Those that watch
 * start-up itself call run_app with their own hooks, where make_backend supplies the backend,
 * build_context the configuration, and on_built posts the exit that lets the loop return. Fatal
 * outcomes are observed in the child process of a death test.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "app/generated_context.h"
#include "app/reject_plugins.h"
#include "core/src/native_export/export_broker.h"
#include "core/src/native_files/file_broker.h"
#include "core/src/native_lan/lan_broker.h"
#include "core/src/native_print/print_broker.h"
#include "tests/support/headless_app.h"

namespace quillora::app {
namespace {

using testing::error_text;
using testing::HeadlessApp;

// Options for a run on a thread of the test's own: the headless backend accepts any thread, and
// `backend` points at it once run_app has made it.
RunOptions off_main_thread(shell::headless::HeadlessBackend*& backend) {
    RunOptions options;
    // The caller's pointer is captured by reference, so that variable must outlive the run; it
    // stays null until run_app calls this hook.
    options.make_backend = [&backend] {
        auto b = std::make_unique<shell::headless::HeadlessBackend>();
        b->allow_any_thread();
        // The raw pointer is taken before ownership leaves with the returned unique_ptr. It does
        // not keep the backend alive, so it may be used only while the run still holds it.
        backend = b.get();
        return b;
    };
    return options;
}

TEST(RunApp, RegistersFourBrokersAndNinePluginsInOrder) {
    HeadlessApp app;
    // The four brokers come first; plugins' setup hooks register their own states after them.
    const auto& states = app.app()->states().order();
    ASSERT_GE(states.size(), 4u);
    // Only a part of each recorded name is looked for, so the namespace around the class name does
    // not matter, while the position in the list does.
    EXPECT_NE(states[0].find("NativeFileBroker"), std::string::npos);
    EXPECT_NE(states[1].find("NativePrintBroker"), std::string::npos);
    EXPECT_NE(states[2].find("NativeLanBroker"), std::string::npos);
    EXPECT_NE(states[3].find("NativeExportBroker"), std::string::npos);
    EXPECT_TRUE(app.app()->state<core::NativeFileBroker>());
    EXPECT_TRUE(app.app()->state<core::NativePrintBroker>());
    auto lan = app.app()->state<core::NativeLanBroker>();
    ASSERT_TRUE(lan);
    EXPECT_TRUE(lan->ios_scope && lan->android_scope);
    EXPECT_NE(lan->ios_scope->flags, lan->android_scope->flags);
    EXPECT_TRUE(app.app()->state<core::NativeExportBroker>()->record);

    std::vector<std::string> plugins = app.app()->plugin_names();
    const std::vector<std::string> builtins = {"app",  "event",     "image",   "menu",
                                               "path", "resources", "webview", "window"};
    ASSERT_GE(plugins.size(), builtins.size());
    EXPECT_EQ(std::vector<std::string>(plugins.begin(), plugins.begin() + builtins.size()), builtins);
    // With the built-in names cut off, the rest is compared as a whole: an extra plugin, a missing
    // one or a swap of two fails the test.
    plugins.erase(plugins.begin(), plugins.begin() + builtins.size());
    const std::vector<std::string> own = {"opener",
                                          "dialog",
                                          "fs",
                                          "vault",
                                          "quillora-push",
                                          "quillora-fold",
                                          "quillora-lan-internal",
                                          "quillora-file-export-internal",
                                          "system-http"};
    EXPECT_EQ(plugins, own);
    // system-http is registered last, and the last script collected must be the one that sets its
    // marker on the page's window.
    EXPECT_EQ(app.backend().plugin_scripts().back(),
              "Object.defineProperty(window, '__QUILLORA_SYSTEM_HTTP__', { value: true });");
}

TEST(RunApp, RefusalsThePageSees) {
    HeadlessApp app;
    // Two different refusals are told apart here. A command without a grant for the calling window
    // stops at the ACL, as vault_get does when called from "aux". "plugin:http|fetch" is refused
    // later, as not found, because no plugin named http is registered. Names must match exactly: a
    // trailing space or a capital letter already makes a command unknown.
    struct Case {
        const char* command;
        const char* window;
        const char* expected;
    } cases[] = {
        {"plugin:quillora-fold|x", "main", "Command plugin:quillora-fold|x not allowed by ACL"},
        {"plugin:quillora-lan-internal|native_lan_begin", "main",
         "Command plugin:quillora-lan-internal|native_lan_begin not allowed by ACL"},
        {"plugin:quillora-file-export-internal|", "main",
         "Command plugin:quillora-file-export-internal| not allowed by ACL"},
        {"plugin:dialog|message", "main", "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:fs|read_file", "main", "Command plugin:fs|read_file not allowed by ACL"},
        {"plugin:window|set_title", "main", "Command plugin:window|set_title not allowed by ACL"},
        {"plugin:http|fetch", "main", "Command plugin:http|fetch not found"},
        {"plugin:tray|new", "main", "Command plugin:tray|new not found"},
        {"native_file_capabilities ", "main", "Command native_file_capabilities  not found"},
        {"Native_file_capabilities", "main", "Command Native_file_capabilities not found"},
        {"file_capabilities", "main", "Command file_capabilities not found"},
        {"plugin:vault|vault_get", "aux", "Command plugin:vault|vault_get not allowed by ACL"},
    };
    // The second window has to exist before the loop, since the last case calls from it; it is
    // opened on the main thread, where the backend lives.
    app.on_main([&] { app.backend().open_window("aux"); });
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(app.call(c.command, Json::object(), c.window)), c.expected) << c.command;
    }
    // Queries of the built-in components pass.
    EXPECT_EQ(app.call("plugin:window|title").json, "\"Quillora School\"");
    // The answer is JSON text, so a string result arrives with its quotation marks.
    EXPECT_EQ(app.call("plugin:app|version").json, "\"2.1.1\"");
}

TEST(RejectOnlyPlugins, AnswerTheirFixedTextWhateverTheCall) {
    struct Case {
        bool (*handler)(shell::Invoke);
        std::string_view text;
    } cases[] = {{reject_fold_call, kFoldRefusal},
                 {reject_lan_internal_call, kLanInternalRefusal},
                 {reject_export_internal_call, kExportInternalRefusal}};
    for (const auto& c : cases) {
        for (const char* command : {"", "native_lan_begin", "anything"}) {
            std::optional<shell::Answer> got;
            shell::Invoke call;
            call.message.command = command;
            // The arguments are deliberately not JSON: the fixed refusal has to come out without
            // their being read.
            call.message.args = shell::Args(std::string("not json at all"));
            // The answer lands in a local variable, so the handler must resolve the call before it
            // returns; the ASSERT below fails if it does not.
            call.resolver = shell::Resolver([&](shell::Answer a) { got = std::move(a); });
            EXPECT_TRUE(c.handler(std::move(call)));
            ASSERT_TRUE(got);
            EXPECT_EQ(got->kind, shell::Answer::Kind::Error);
            // The refusal travels as a JSON string, hence the dump, which adds the quotation
            // marks.
            EXPECT_EQ(got->json, Json(std::string(c.text)).dump());
        }
    }
    // The loop compares the handlers with the constants themselves, so this literal is what pins
    // the wording of the fold refusal.
    EXPECT_EQ(kFoldRefusal, "The fold layout bridge has no commands");
}

TEST(RunAppDeathTest, AbnormalEndOfTheStartupThreadExitsWith101) {
    EXPECT_EXIT(
        {
            RunOptions options;
            options.build_context = [](shell::AssetTable) -> shell::GeneratedContext {
                // The lambda needs its written return type, because a body that only throws would
                // be deduced as void. The pattern below is looked for in the child's error output,
                // next to the exit code 101.
                throw std::runtime_error("broken literal");
            };
            options.make_backend = [] { return std::make_unique<shell::headless::HeadlessBackend>(); };
            run_app(std::move(options));
        },
        ::testing::ExitedWithCode(101), "generated configuration failed while it was being created");
}

// The start-up thread carries its name from its first instruction, not from whenever its creator
// gets round to naming it.
TEST(RunApp, TheStartupThreadIsNamedWhileItBuilds) {
    std::string seen;
    std::thread t([&] {
        shell::headless::HeadlessBackend* backend = nullptr;
        RunOptions options = off_main_thread(backend);
        options.build_context = [&](shell::AssetTable assets) {
            // Sixteen bytes hold fifteen characters and the terminator, so kStartupThreadName can
            // compare equal only while it is no longer than that.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            seen = name;
            return build_generated_context(std::move(assets));
        };
        // Without this posted exit the loop would keep running and the join below would never
        // return. Posting it leaves the exit to the loop instead of ending the run from inside the
        // hook.
        options.on_built = [&](const shell::AppHandle&) { backend->post_main([&] { backend->exit(0); }); };
        run_app(std::move(options));
    });
    t.join();
    // The name is read only after the join, so the write made during the run is complete and
    // visible here.
    EXPECT_EQ(seen, kStartupThreadName);
}

TEST(RunAppDeathTest, StartingOffTheMainThreadIsFatalBeforeAnyWindow) {
    EXPECT_DEATH(
        {
            std::thread([] {
                RunOptions options;
                // Unlike off_main_thread, this backend is not told to accept any thread, so the
                // check for the main thread applies.
                options.make_backend = [] { return std::make_unique<shell::headless::HeadlessBackend>(); };
                run_app(std::move(options));
            }).join();
        },
        "main thread");
}

TEST(RunApp, EndingTheLoopAnswersItsExitCode) {
    std::optional<int> code;
    std::thread t([&] {
        shell::headless::HeadlessBackend* backend = nullptr;
        RunOptions options = off_main_thread(backend);
        // Seven cannot be mistaken for an ordinary zero result, and an optional left empty would
        // not compare equal to it either.
        options.on_built = [&](const shell::AppHandle&) { backend->post_main([&] { backend->exit(7); }); };
        code = run_app(std::move(options));
    });
    t.join();
    EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace quillora::app
