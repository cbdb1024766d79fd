// The product's window backend, without GTK types, for the process entry.
#pragma once

#include <memory>

#include "shell/backend.h"

namespace quillora::shell::gtk {

// GTK 3 + WebKitGTK: the event loop, the window, the app's own scheme and the system panels.
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace quillora::shell::gtk
