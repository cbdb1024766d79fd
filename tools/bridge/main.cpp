#include <unistd.h>

#include "tools/bridge/bridge_driver.h"

int main() {
    const int code = quillora::tools::run_bridge_driver();
    // Worker threads may still run: leave without running static destructors under them.
    std::fflush(stdout);
    ::_exit(code);
}
