// The system's save and open panels through GtkFileChooserNative (the desktop portal where there
// is one, GTK's own dialog otherwise). Non-blocking: each panel answers once, on the main thread,
// from its response; a panel that goes away without one answers as dismissed.
#include "shell/gtk/gtk_backend.h"

namespace quillora::shell::gtk {
namespace {

// Answers exactly once: with the response, or as dismissed when the panel is dropped.
template <class Done>
struct PanelAnswer {
    Done done;
    ~PanelAnswer() {
        if (done) std::exchange(done, nullptr)(std::nullopt);
    }
};

GtkWindow* parent_window(const Window* parent) {
    const auto* w = dynamic_cast<const GtkShellWindow*>(parent);
    return w ? w->gtk_window() : nullptr;
}

// "pdf" -> "*.[pP][dD][fF]": GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& ext) {
    std::string out = "*.";
    for (char c : ext) {
        const char lo = static_cast<char>(g_ascii_tolower(c)), up = static_cast<char>(g_ascii_toupper(c));
        if (lo == up)
            out += c;
        else
            out += std::string("[") + lo + up + "]";
    }
    return out;
}

void add_filter(GtkFileChooser* chooser, const std::vector<std::string>& extensions) {
    if (extensions.empty()) return;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name;
    for (const auto& ext : extensions) {
        gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        name += (name.empty() ? "" : ", ") + std::string("*.") + ext;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

template <class Done, class OnAccept>
void show(GtkFileChooserNative* native, Done done, OnAccept on_accept) {
    auto* answer = new PanelAnswer<Done>{std::move(done)};
    struct Context {
        PanelAnswer<Done>* answer;
        OnAccept on_accept;
    };
    auto* ctx = new Context{answer, std::move(on_accept)};
    // The panel owns the answer: when it is finalised unanswered, the answer says "dismissed".
    g_object_set_data_full(G_OBJECT(native), "quillora-answer", answer,
                           [](gpointer p) { delete static_cast<PanelAnswer<Done>*>(p); });
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* c = static_cast<Context*>(data);
            if (!c->answer->done) return;  // already answered: its parent went away
            {
                auto done = std::exchange(c->answer->done, nullptr);
                if (response == GTK_RESPONSE_ACCEPT)
                    c->on_accept(GTK_FILE_CHOOSER(dialog), done);
                else
                    done(std::nullopt);
            }
            g_object_unref(dialog);  // the reference taken when it was shown
        }),
        ctx, [](gpointer data, GClosure*) { delete static_cast<Context*>(data); }, GConnectFlags(0));
    // A parent window that goes away takes its panel with it: answer that panel as dismissed
    // rather than leave the caller waiting for a response that can no longer come.
    if (GtkWindow* parent = gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(native))) {
        g_signal_connect_object(parent, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer dialog) {
                                    auto* a = static_cast<PanelAnswer<Done>*>(
                                        g_object_get_data(G_OBJECT(dialog), "quillora-answer"));
                                    if (!a || !a->done) return;
                                    std::exchange(a->done, nullptr)(std::nullopt);
                                    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
                                    g_object_unref(dialog);  // the reference taken when it was shown
                                }),
                                native, GConnectFlags(0));
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::optional<std::string> local_path(GFile* file) {
    if (!file) return std::nullopt;
    GCharPtr path(g_file_get_path(file));
    g_object_unref(file);
    if (!path) return std::nullopt;
    return std::string(path.get());
}

class GtkFilePanels final : public FilePanels {
  public:
    void show_save(const Window* parent, SavePanelRequest request, SavePanelDone done) override {
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            request.title.c_str(), parent_window(parent), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.suggested_name.empty())
            gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
        add_filter(chooser, request.extensions);
        show(native, std::move(done),
             [](GtkFileChooser* c, SavePanelDone& d) { d(local_path(gtk_file_chooser_get_file(c))); });
    }

    void show_open(const Window* parent, OpenPanelRequest request, OpenPanelDone done) override {
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            request.title.c_str(), parent_window(parent), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_select_multiple(chooser, request.multiple);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filter(chooser, request.extensions);
        show(native, std::move(done), [](GtkFileChooser* c, OpenPanelDone& d) {
            std::vector<std::string> paths;
            GSList* files = gtk_file_chooser_get_files(c);
            for (GSList* f = files; f; f = f->next)
                if (auto p = local_path(G_FILE(f->data))) paths.push_back(std::move(*p));
            g_slist_free(files);
            if (paths.empty())
                d(std::nullopt);
            else
                d(std::move(paths));
        });
    }
};

}  // namespace

std::unique_ptr<FilePanels> make_gtk_file_panels() {
    return std::make_unique<GtkFilePanels>();
}

}  // namespace quillora::shell::gtk
