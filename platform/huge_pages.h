// Large buffers that are about to be filled once (a body's Base64 text, an answer built around it)
// cost one page fault per 4 KiB on their first touch, and at tens of MiB those faults are most of
// the time spent on the buffer. Asking for huge pages before the first touch makes that a few
// faults per MiB. Only whole 2 MiB pages inside the buffer are asked for; small buffers, and the
// kernel saying no, leave things as they were.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace quillora::platform {

inline void advise_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (data == nullptr || size < 2 * kHugePage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace quillora::platform
