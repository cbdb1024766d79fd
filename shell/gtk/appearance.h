#pragma once

namespace quillora::shell::gtk {

// Follows the desktop's light or dark preference from now on (main thread, after GTK started).
void follow_system_appearance();

}  // namespace quillora::shell::gtk
