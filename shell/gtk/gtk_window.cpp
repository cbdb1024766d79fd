/*
 * Builds one GTK toplevel around one web view and keeps a cached picture of its state. The
 * constructor makes the window, the content manager and the view, lets the backend wire them, then
 * connects the window's signals. From there GTK's events write the size and the state flags into
 * atomics, so those getters touch no toolkit object, while the other queries mostly ask GTK or GDK
 * at the moment of the call. The object can outlive its GTK window: the destroy handler nulls
 * window_, and whatever needs the window then answers a fallback or an error.
 */
#include "shell/gtk/gtk_backend.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>

namespace quillora::shell::gtk {
namespace {

// Copies everything out, since the GdkMonitor belongs to the display and is not released here; m
// must not be null. GDK gives the geometry in application pixels: a 3840x2160 panel at scale 2
// comes out as 1920x1080 with scale_factor 2. The model may be null, which becomes an empty name.
Monitor monitor_of(GdkMonitor* m) {
    Monitor out;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    out.position = {r.x, r.y};
    out.size = {r.width, r.height};
    out.scale_factor = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    out.name = model ? model : "";
    return out;
}

// Dark if either the application preference or the theme's name says so. The suffix match is
// case-sensitive: "Adwaita-dark" counts, "Adwaita-Dark" does not. Without settings (no display)
// the answer is light.
bool prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    // g_object_get hands over a new copy of the string. The view below points into it, so the
    // owner has to live until the return.
    GCharPtr owned(theme);
    const std::string_view name = theme ? theme : "";
    return dark || name.ends_with("-dark") || name.ends_with(":dark");
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkBackend& backend, const WindowConfig& config)
    : backend_(backend),
      label_(config.label),
      title_(config.title),
      maximizable_(config.maximizable),
      minimizable_(config.minimizable) {
    window_ = GTK_WINDOW(gtk_application_window_new(backend.application()));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, int(config.width), int(config.height));
    // Seeds the cached size, so that inner_size() has an answer before the first configure event.
    width_ = int(config.width);
    height_ = int(config.height);
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_deletable(window_, config.closable);
    gtk_window_set_accept_focus(window_, config.focusable);
    gtk_window_set_focus_on_map(window_, config.focus);
    gtk_window_set_keep_above(window_, config.always_on_top);
    gtk_window_set_keep_below(window_, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    if (const GeneratedContext* ctx = backend.generated_context()) {
        const Icon& icon = ctx->default_icon;
        // The pixbuf trusts the dimensions it is given, so a buffer of another length would be
        // read out of bounds. A 32x32 icon must hold 32 * 32 * 4 = 4096 bytes; on a mismatch the
        // window simply gets no icon of its own.
        if (icon.width > 0 && icon.height > 0 &&
            icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
            // g_bytes_new copies the pixels, so the pixbuf does not depend on the context's
            // buffer. Each unref drops only the local reference: the pixbuf keeps the bytes, the
            // window keeps the pixbuf.
            GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                          int(icon.height), int(icon.width) * 4);
            g_bytes_unref(bytes);
            gtk_window_set_icon(window_, pixbuf);
            g_object_unref(pixbuf);
        }
    }
    // Only a request to the window manager, made before the window is shown; toggle_maximize()
    // checks maximizable_ for itself.
    if (!config.maximizable) gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DIALOG);

    // One mask bit covers both axes, so an axis without a bound needs a neutral value: a minimum
    // width of 400 alone becomes 400 by 0.
    if (config.min_width || config.min_height) {
        hints_.min_width = int(config.min_width.value_or(0));
        hints_.min_height = int(config.min_height.value_or(0));
        hints_mask_ |= GDK_HINT_MIN_SIZE;
    }
    // The neutral value for a maximum is G_MAXSHORT (32767), which apply_size_hints() also uses as
    // its ceiling.
    if (config.max_width || config.max_height) {
        hints_.max_width = int(config.max_width.value_or(G_MAXSHORT));
        hints_.max_height = int(config.max_height.value_or(G_MAXSHORT));
        hints_mask_ |= GDK_HINT_MAX_SIZE;
    }
    // Nothing is known yet of what the toolkit draws around the content; on_configure() widens the
    // hints once there is a surface to measure.
    apply_size_hints(0, 0);

    content_ = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
#ifdef NDEBUG
    const bool devtools_default = false;
#else
    const bool devtools_default = true;
#endif
    // An explicit setting wins in either build; the default only fills in when the configuration
    // says nothing.
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(devtools_default));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef QUILLORA_TEST_HOOKS
    const gboolean automated = backend.automation() && label_ == "main";
#else
    const gboolean automated = FALSE;
#endif
    // The context, the content manager and the automation flag can only be set during
    // construction, hence g_object_new with properties and no setters afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context(),
                                         "user-content-manager", content_, "settings", settings,
                                         "is-controlled-by-automation", automated, nullptr));
    g_object_unref(settings);
    // A new widget has a floating reference, which the box would otherwise claim. Sinking it here
    // gives this object its own, so view_ stays valid after GTK destroys the window, until the
    // destructor releases it.
    g_object_ref_sink(view_);
    // Receives a window still under construction: view_ and content_ must be set by now, or their
    // accessors would return null.
    backend.wire_web_view(*this);

    // The default menu's edit actions act on the web view, as its own key bindings would.
    struct EditAction {
        const char* name;
        const char* command;
    };
    static const EditAction kEdits[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& e : kEdits) {
        GSimpleAction* action = g_simple_action_new(e.name, nullptr);
        // The lambda captures nothing, so that it converts to a plain C callback; the view arrives
        // as user data and the command as data attached to the action.
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer view) {
                             const char* command =
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(a), "command"));
                             webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
                         }),
                         view_);
        // No destroy notifier is needed because the commands are string literals.
        g_object_set_data(G_OBJECT(action), "command", const_cast<char*>(e.command));
        // Actions in an application window's map are reached with the "win." prefix, so "copy" is
        // "win.copy" to a menu. The map takes its own reference.
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action));
        g_object_unref(action);
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShellWindow::on_window_state), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(&GtkShellWindow::on_active), this);
    g_signal_connect(window_, "show", G_CALLBACK(&GtkShellWindow::on_visibility), this);
    g_signal_connect(window_, "hide", G_CALLBACK(&GtkShellWindow::on_visibility), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
    // Once GTK destroys the window, nothing here touches it any more.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* w = static_cast<GtkShellWindow*>(self);
                         // Matches on the user data, so one call drops every handler connected
                         // above with this. The size and the other state flags keep their last
                         // values.
                         g_signal_handlers_disconnect_by_data(w->window_, w);
                         w->window_ = nullptr;
                         w->visible_ = false;
                         w->focused_ = false;
                     }),
                     this);
}

// The view and the content manager may live on through references held elsewhere, so handlers
// carrying this are removed before the constructor's two references are dropped; otherwise a later
// signal would reach a dead object.
GtkShellWindow::~GtkShellWindow() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(view_);
    g_object_unref(content_);
}

// The event carries the complete new state, not just the change, so each flag is set afresh and
// cannot drift.
gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    w->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

void GtkShellWindow::on_active(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    w->focused_ = gtk_window_is_active(w->window_);
}

// Serves both show and hide: GTK has already updated the widget's flag when this runs. The flag
// means shown, not seen, so a minimised window still counts as visible.
void GtkShellWindow::on_visibility(GtkWidget* widget, gpointer self) {
    static_cast<GtkShellWindow*>(self)->visible_ = gtk_widget_get_visible(widget);
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<GtkShellWindow*>(self);
    int width = 0, height = 0;
    // Asks GTK instead of using the event's size, because this size leaves out decorations that
    // GTK draws itself.
    gtk_window_get_size(w->window_, &width, &height);
    w->width_ = width;
    w->height_ = height;
#ifdef GDK_WINDOWING_WAYLAND
    // Under Wayland GTK draws the title bar and the shadow itself, inside the surface that the
    // size hints bound, so the hints would hold the window's content below its minimum. Widen
    // them by what GTK adds (it changes with the window's state: no shadow when maximised).
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window_));
    if (gdk && GDK_IS_WAYLAND_WINDOW(gdk) && w->hints_mask_ != 0) {
        // For example, a surface 852 wide around content 800 wide gives an extra of 52.
        const int extra_w = gdk_window_get_width(gdk) - width;
        const int extra_h = gdk_window_get_height(gdk) - height;
        // Unchanged extras are skipped because setting hints can itself lead to another configure
        // event; this lets the exchange settle. A negative difference cannot be something drawn
        // around the content.
        if (extra_w >= 0 && extra_h >= 0 && (extra_w != w->hints_extra_w_ || extra_h != w->hints_extra_h_))
            w->apply_size_hints(extra_w, extra_h);
    }
#endif
    // FALSE lets GTK's own handler for the event run as well; TRUE would stop it.
    return FALSE;
}

// Starts from the configured hints_ each time, so extras replace one another and do not add up: a
// minimum of 400 becomes 452 with an extra of 52, and 400 again when the extra falls to 0.
void GtkShellWindow::apply_size_hints(int extra_w, int extra_h) {
    if (hints_mask_ == 0) return;
    hints_extra_w_ = extra_w;
    hints_extra_h_ = extra_h;
    GdkGeometry hints = hints_;
    if (hints_mask_ & GDK_HINT_MIN_SIZE) {
        hints.min_width += extra_w;
        hints.min_height += extra_h;
    }
    if (hints_mask_ & GDK_HINT_MAX_SIZE) {
        // The cap matters for an axis without a maximum: 32767 + 52 stays 32767.
        hints.max_width = std::min(hints.max_width + extra_w, int(G_MAXSHORT));
        hints.max_height = std::min(hints.max_height + extra_h, int(G_MAXSHORT));
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(hints_mask_));
}

std::string GtkShellWindow::title() const {
    return title_;
}

Size GtkShellWindow::inner_size() const {
    return {width_, height_};
}

// Before the window is realised, and after it is closed, there is no GDK window and the cached
// content size is the answer.
Size GtkShellWindow::outer_size() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk) return inner_size();
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_WINDOW(gdk)) {
        // The surface also holds the shadow GTK draws; the window the compositor and the user see
        // is the title bar and the content, which are the toplevel's children (the title bar an
        // internal one, hence forall).
        struct Union {
            GdkRectangle box{};
            // Tells "no child yet" from a real box. Uniting with the initial zero box would
            // stretch the result to the origin: a child at 26,23 of 800x600 would come out as
            // 826x623.
            bool any = false;
        } u;
        gtk_container_forall(
            GTK_CONTAINER(window_),
            [](GtkWidget* child, gpointer data) {
                auto* u = static_cast<Union*>(data);
                if (!gtk_widget_get_visible(child)) return;
                GdkRectangle a;
                gtk_widget_get_allocation(child, &a);
                if (u->any)
                    gdk_rectangle_union(&u->box, &a, &u->box);
                else
                    u->box = a;
                u->any = true;
            },
            &u);
        // A title bar at 26,23 of 800x37 above content at 26,60 of 800x600 gives 800x637, with the
        // shadow's offset left out.
        if (u.any) return {u.box.width, u.box.height};
    }
#endif
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.width, frame.height};
}

Position GtkShellWindow::inner_position() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk) return {};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return {x, y};
}

// Differs from inner_position() by the frame a window manager adds: with a title bar of 37 on top,
// an outer y of 100 goes with an inner y of 137.
Position GtkShellWindow::outer_position() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk) return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.x, frame.y};
}

// GTK 3 reports whole numbers only; a closed window answers 1.
double GtkShellWindow::scale_factor() const {
    return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
}
// Read from the default settings on each call, so it is the same for all windows and still answers
// after this one is closed.
std::string GtkShellWindow::theme() const {
    return prefers_dark() ? "dark" : "light";
}
// Like the three queries after it, this answers false once the window is closed.
bool GtkShellWindow::is_decorated() const {
    return window_ && gtk_window_get_decorated(window_);
}
bool GtkShellWindow::is_resizable() const {
    return window_ && gtk_window_get_resizable(window_);
}
bool GtkShellWindow::is_closable() const {
    return window_ && gtk_window_get_deletable(window_);
}
bool GtkShellWindow::is_enabled() const {
    return window_ && gtk_widget_get_sensitive(GTK_WIDGET(window_));
}

// Keeps GDK's index order, whose first entry is also the fallback of primary_monitor(). Without a
// display the list is empty.
std::vector<Monitor> GtkShellWindow::monitors() const {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    return out;
}

// Needs a realised window; until then there is no surface to place on a monitor.
std::optional<Monitor> GtkShellWindow::current_monitor() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (!gdk) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    return m ? std::optional(monitor_of(m)) : std::nullopt;
}

std::optional<Monitor> GtkShellWindow::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // Without a configured primary monitor, the first one stands in, as desktops treat it.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return m ? std::optional(monitor_of(m)) : std::nullopt;
}

// GDK picks a nearby monitor for a point outside all of them, so a result does not prove that the
// point lies on that monitor.
std::optional<Monitor> GtkShellWindow::monitor_at(Position p) const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display ? gdk_display_get_monitor_at_point(display, p.x, p.y) : nullptr;
    return m ? std::optional(monitor_of(m)) : std::nullopt;
}

// A display can lack a seat, and a seat a pointer; either way there is no position, which is kept
// apart from a real 0,0.
std::optional<Position> GtkShellWindow::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Position{x, y};
}

std::expected<void, std::string> GtkShellWindow::toggle_maximize() {
    if (!window_) return std::unexpected("the window is closed");
    if (!maximizable_ || !gtk_window_get_resizable(window_))
        return std::unexpected("the window cannot be maximised");
    // maximized_ changes only when on_window_state() hears back, and the calls below are requests
    // to the window manager. Success therefore means "asked", and a second call before that event
    // repeats the same request.
    if (maximized_)
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
    return {};
}

}  // namespace quillora::shell::gtk
