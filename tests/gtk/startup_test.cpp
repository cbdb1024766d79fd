// The window backend at start-up: a loop that cannot start is a failure to run (not a thread
// misuse), and the application's identity and folders follow the configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/run_app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/make_backend.h"
#include "tests/gtk/xvfb.h"

namespace {

using namespace quillora;

TEST(StartUpDeathTest, WithoutADisplayRunningTheApplicationFails) {
    EXPECT_DEATH(
        {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            app::run_app({.make_backend = [] { return shell::gtk::make_gtk_backend(); }});
        },
        "error while running the application: cannot open the display");
}

TEST(StartUp, IdentityAndFoldersComeFromTheConfiguration) {
    // Left running until the process ends: GTK keeps its display connection.
    static auto* xvfb = new quillora::testing::Xvfb;
    xvfb->use();
    const auto root = std::filesystem::temp_directory_path() / "quillora-startup-identity";
    std::filesystem::remove_all(root);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

    shell::gtk::GtkBackend backend;
    shell::GeneratedContext context;
    context.config.identifier = "org.example.quillora.identity";
    ASSERT_TRUE(backend.create_event_loop(context));

    EXPECT_STREQ(g_application_get_application_id(G_APPLICATION(backend.application())),
                 "org.example.quillora.identity");
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(backend.web_context());
    gchar* data_dir = nullptr;
    gchar* cache_dir = nullptr;
    g_object_get(data, "base-data-directory", &data_dir, "base-cache-directory", &cache_dir, nullptr);
    EXPECT_STREQ(data_dir, (root / "data" / "org.example.quillora.identity").c_str());
    EXPECT_STREQ(cache_dir, (root / "cache" / "org.example.quillora.identity").c_str());
    g_free(data_dir);
    g_free(cache_dir);
}

}  // namespace
