// Owning handles for GLib objects and memory.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quillora::shell::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
// Takes over one reference the caller already owns and adds none, so a borrowed pointer needs
// g_object_ref first or the count drops once too often.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Unlike g_free, g_error_free does not accept null, hence the check.
struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace quillora::shell::gtk
