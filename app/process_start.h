#pragma once

namespace quillora::app {

// What the process does before the application entry: descriptors 0 to 2 open (on /dev/null when
// closed), SIGPIPE ignored, and the main thread's stack-overflow guard installed.
void prepare_process();

}  // namespace quillora::app
