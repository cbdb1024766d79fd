// The product's process entry: prepare the process, run the application on the GTK window
// backend, and leave with the event loop's exit code.
#include <unistd.h>

#include <cstdio>

#include "app/process_start.h"
#include "app/run_app.h"
#include "shell/gtk/make_backend.h"

int main() {
    quillora::app::prepare_process();
    const int code =
        quillora::app::run_app({.make_backend = [] { return quillora::shell::gtk::make_gtk_backend(); }});
    // Worker threads are still running: leave without running static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}
