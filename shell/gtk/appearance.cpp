// Light or dark, as the desktop says. GTK 3 reads its theme from XSETTINGS; desktops that speak
// the freedesktop appearance setting (through the desktop portal) say it there instead. The page
// sees the result as prefers-color-scheme, which the web view takes from GTK's settings.
#include "shell/gtk/appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace quillora::shell::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
void apply(GVariant* value) {
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    if (!value) return;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_set(settings, "gtk-application-prefer-dark-theme", g_variant_get_uint32(value) == 1,
                         nullptr);
    }
    g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
    if (err) g_error_free(err);  // no portal: GTK's own settings stand
    if (!reply) return;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    apply(value);
}

void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
        apply(value);
    else if (value)
        g_variant_unref(value);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &err);
    if (err) g_error_free(err);
    if (!bus) return;
    g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr, nullptr);
    g_dbus_connection_call(bus, kPortal, kPath, kSettings, "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read,
                           nullptr);
    g_object_unref(bus);  // the subscription keeps the shared connection
}

}  // namespace

void follow_system_appearance() {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace quillora::shell::gtk
