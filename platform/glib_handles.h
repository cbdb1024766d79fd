// The one set of owning handles for GLib and GObject values in the program.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quillora::platform {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e != nullptr) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GHashTableUnref {
    void operator()(GHashTable* t) const {
        if (t != nullptr) g_hash_table_unref(t);
    }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

// A list that owns a reference to each of its objects.
struct GObjectListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;

}  // namespace quillora::platform
