// A smoke test of the GTK file panels under a private Xvfb: without a portal GTK shows its own
// dialog, which the test answers as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/gtk/gtk_backend.h"
#include "tests/gtk/xvfb.h"

namespace {

using namespace quillora::shell;

// Opens real GTK file panels and answers them as a user would, by finding GTK's dialog among the
// top-level windows and then selecting, cancelling or closing its owner. The panels answer through
// a callback, so each test alternates between acting and turning the main loop with spin_until.
// The suite shares one display, which must be in use before GTK is initialised.
GtkFileChooserDialog* find_dialog() {
    GList* tops = gtk_window_list_toplevels();
    GtkFileChooserDialog* found = nullptr;
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_FILE_CHOOSER_DIALOG(l->data);
    // The list belongs to the caller but the windows in it do not, so freeing the list alone is
    // right and the returned dialog stays valid.
    g_list_free(tops);
    return found;
}

// Gives up after the given rounds, 500 x 10 ms or about 5 seconds of sleep by default, without
// reporting it; callers must check the outcome themselves.
void spin_until(const std::function<bool()>& done, int rounds = 500) {
    for (int i = 0; i < rounds && !done(); ++i) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(10000);
    }
}

class FilePanels : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb_ = new quillora::testing::Xvfb;
        xvfb_->use();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static inline quillora::testing::Xvfb* xvfb_ = nullptr;
};

TEST_F(FilePanels, OpenPanelAnswersTheChosenFiles) {
    const auto dir = std::filesystem::temp_directory_path() / "quillora-panels";
    std::filesystem::create_directories(dir);
    const auto file = dir / "homework.png";
    std::ofstream(file) << "x";
    auto panels = gtk::make_gtk_file_panels();
    // The outer optional tells whether the callback has run, the inner one whether files were
    // chosen. A dismissed panel is therefore a set outer value holding an empty inner one.
    std::optional<std::optional<std::vector<std::string>>> answer;
    panels->show_open(nullptr, {"Pick", true, {"png"}}, [&](auto paths) { answer = std::move(paths); });
    EXPECT_FALSE(answer) << "the panel does not block";
    GtkFileChooserDialog* dialog = nullptr;
    spin_until([&] { return (dialog = find_dialog()) != nullptr; });
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str()));
    // The condition is never true, so this runs all 30 rounds, about 300 ms of sleep plus event
    // handling.
    spin_until([] { return false; }, 30);  // let the selection settle
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    spin_until([&] { return answer.has_value(); });
    // Both levels are checked before the double dereference below: answered, and answered with
    // files.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, std::vector<std::string>{file.string()});
}

TEST_F(FilePanels, DismissedSavePanelAnswersNothing) {
    auto panels = gtk::make_gtk_file_panels();
    std::optional<std::optional<std::string>> answer;
    panels->show_save(nullptr, {"Save", "report.pdf", {"pdf"}}, [&](auto path) { answer = std::move(path); });
    GtkFileChooserDialog* dialog = nullptr;
    spin_until([&] { return (dialog = find_dialog()) != nullptr; });
    ASSERT_NE(dialog, nullptr);
    // GTK returns a newly allocated string here, so it is held by an owning pointer.
    gtk::GCharPtr name(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)));
    EXPECT_STREQ(name.get(), "report.pdf");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    spin_until([&] { return answer.has_value(); });
    // Kept apart from the next check so that a panel that did not answer is not taken for a
    // dismissed one.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value());
}

// The panel's window closes under it: the panel goes with it and answers as dismissed.
TEST_F(FilePanels, PanelOfAClosedWindowAnswersAsDismissed) {
    gtk::GtkBackendOptions options;
    options.ephemeral_data = true;
    gtk::GtkBackend backend(std::move(options));
    GeneratedContext context;
    context.config.identifier = "com.ombrel.quillora.school";
    ASSERT_TRUE(backend.create_event_loop(context));
    WindowConfig config;
    config.label = "main";
    // Declared after the backend it refers to, so it is destroyed before it.
    gtk::GtkShellWindow window(backend, config);
    gtk_widget_show_all(GTK_WIDGET(window.gtk_window()));
    std::optional<std::optional<std::vector<std::string>>> answer;
    backend.file_panels().show_open(&window, {"Pick", false, {}},
                                    [&](auto paths) { answer = std::move(paths); });
    GtkFileChooserDialog* dialog = nullptr;
    spin_until([&] { return (dialog = find_dialog()) != nullptr; });
    ASSERT_NE(dialog, nullptr);
    // Destroys the owner while the panel is still open; no response is sent to the dialog, so the
    // answer has to come from the closing itself.
    gtk_widget_destroy(GTK_WIDGET(window.gtk_window()));
    spin_until([&] { return answer.has_value(); });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value());
}

}  // namespace
