// Session material is zeroed over the buffer's whole capacity before its memory goes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/keychain_secret.h"

namespace quillora::platform {
namespace {

// Hands out memory from the heap and, when it takes it back, records whether every byte of the
// block was zero at that moment.
struct Inspection {
    std::vector<bool> freed_all_zero;
    std::size_t allocations = 0;
};

template <class T>
struct InspectingAllocator {
    using value_type = T;
    Inspection* seen = nullptr;

    explicit InspectingAllocator(Inspection* s) : seen(s) {}
    template <class U>
    InspectingAllocator(const InspectingAllocator<U>& other) : seen(other.seen) {}

    T* allocate(std::size_t n) {
        ++seen->allocations;
        T* p = std::allocator<T>().allocate(n);
        std::fill(p, p + n, T(0xAA));  // what an earlier owner left behind
        return p;
    }
    void deallocate(T* p, std::size_t n) {
        seen->freed_all_zero.push_back(std::all_of(p, p + n, [](T c) { return c == 0; }));
        std::allocator<T>().deallocate(p, n);
    }
    bool operator==(const InspectingAllocator&) const = default;
};

using Inspected = BasicSecretBuffer<InspectingAllocator<unsigned char>>;

TEST(SecretBuffer, ReleaseZeroesContentAndSpareCapacityBeforeFreeing) {
    Inspection seen;
    {
        Inspected token(64, InspectingAllocator<unsigned char>(&seen));
        ASSERT_TRUE(token.append("session-token-ABC"));
        release_secret(token);
        EXPECT_EQ(token.size(), 0u);
        EXPECT_EQ(token.capacity(), 0u);
    }
    {
        // Released by its destructor, and through a move: the moved-from buffer frees nothing.
        Inspected a(32, InspectingAllocator<unsigned char>(&seen));
        ASSERT_TRUE(a.append("abc"));
        Inspected b = std::move(a);
        Inspected c(8, InspectingAllocator<unsigned char>(&seen));
        ASSERT_TRUE(c.append("xyz"));
        c = std::move(b);  // c's first block is released here
        EXPECT_EQ(c.view(), "abc");
    }
    EXPECT_EQ(seen.allocations, 3u);
    EXPECT_EQ(seen.freed_all_zero, (std::vector<bool>{true, true, true}));
}

TEST(SecretBuffer, ZeroKeepsTheMemoryAndClearsEveryByteOfIt) {
    SecretBuffer b(16);
    ASSERT_TRUE(b.append("0123456789"));
    const unsigned char* storage = b.data();
    zero_secret_buffer(b);
    EXPECT_EQ(b.size(), 0u);
    ASSERT_EQ(b.capacity(), 16u);
    EXPECT_TRUE(std::all_of(storage, storage + 16, [](unsigned char c) { return c == 0; }));
}

TEST(SecretBuffer, NeverGrowsAndAnEmptyOneReleasesWithoutWrites) {
    SecretBuffer b(4);
    EXPECT_TRUE(b.append("abcd"));
    EXPECT_FALSE(b.append("e"));
    EXPECT_FALSE(b.push_back('e'));
    EXPECT_EQ(b.view(), "abcd");

    Inspection seen;
    Inspected empty(0, InspectingAllocator<unsigned char>(&seen));
    release_secret(empty);
    EXPECT_EQ(seen.allocations, 0u);
    EXPECT_TRUE(seen.freed_all_zero.empty());
}

}  // namespace
}  // namespace quillora::platform
