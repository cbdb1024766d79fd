#include "shell/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillora::shell {

void fatal(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    // write(2) rather than iostreams: this may run on a broken or exhausted process.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    std::abort();
}

}  // namespace quillora::shell
