/*
 * Prepares the process before other threads or files exist: standard descriptors first, then
 * signals. The fault handler tells a stack overflow from other faults by comparing the address
 * with a range that install_stack_guard stores beforehand.
 */
#include "app/process_start.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quillora::app {
namespace {

// Half-open address range that counts as overflow. While both are 0, no address falls inside it.
std::uintptr_t guard_lo = 0;
std::uintptr_t guard_hi = 0;

// Uses write because stdio is not allowed in a signal handler; a failed write is ignored.
void write_stderr(const char* text) {
    const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)n;
}

void on_fault(int sig, siginfo_t* info, void*) {
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (addr >= guard_lo && addr < guard_hi) {
        write_stderr("\nthread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n");
        ::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    // Not an overflow: fall back to the default action, which the faulting instruction triggers again.
    ::signal(sig, SIG_DFL);
}

void ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDWR);
            // open returns the lowest free number. Going upwards, all lower ones are already open,
            // so the result must be fd.
            if (opened != fd) std::abort();
        }
    }
}

void install_stack_guard() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* stack_addr = nullptr;
    std::size_t stack_size = 0;
    std::size_t guard_size = 0;
    pthread_attr_getstack(&attr, &stack_addr, &stack_size);
    pthread_attr_getguardsize(&attr, &guard_size);
    pthread_attr_destroy(&attr);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto lo = reinterpret_cast<std::uintptr_t>(stack_addr);
    guard_hi = lo + page;
    // Covers the guard area plus the lowest stack page; a reported guard size of 0 counts as one
    // page.
    guard_lo = lo - (guard_size ? guard_size : page);

    // The handler needs its own stack, since an overflowed one has no room left for it.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    if (::sigaltstack(&ss, nullptr) != 0) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, nullptr);
    ::sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

void prepare_process() {
    ensure_standard_descriptors();
    ::signal(SIGPIPE, SIG_IGN);
    install_stack_guard();
    // The main thread keeps the process's own name: naming it would rename the whole process.
}

}  // namespace quillora::app
