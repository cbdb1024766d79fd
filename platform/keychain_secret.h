// Buffers for session material (keyring item bytes, the serialised session record, the token).
//
// Such a buffer never grows: it is allocated once with the capacity its writer needs, so no stale
// copy is left behind by a reallocation, and it is released only after every byte of its capacity
// has been overwritten with zero.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace quillora::platform {

template <class Alloc = std::allocator<unsigned char>>
class BasicSecretBuffer {
  public:
    BasicSecretBuffer() = default;
    explicit BasicSecretBuffer(std::size_t capacity, Alloc alloc = Alloc()) : alloc_(std::move(alloc)) {
        if (capacity > 0) {
            data_ = std::allocator_traits<Alloc>::allocate(alloc_, capacity);
            capacity_ = capacity;
        }
    }
    // A buffer of exactly `bytes.size()` bytes holding a copy of them.
    static BasicSecretBuffer copy_of(std::span<const unsigned char> bytes, Alloc alloc = Alloc()) {
        BasicSecretBuffer b(bytes.size(), std::move(alloc));
        for (unsigned char c : bytes) b.data_[b.size_++] = c;
        return b;
    }

    BasicSecretBuffer(BasicSecretBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          alloc_(std::move(other.alloc_)) {}
    BasicSecretBuffer& operator=(BasicSecretBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            alloc_ = std::move(other.alloc_);
        }
        return *this;
    }
    BasicSecretBuffer(const BasicSecretBuffer&) = delete;
    BasicSecretBuffer& operator=(const BasicSecretBuffer&) = delete;
    ~BasicSecretBuffer() { release(); }

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::span<const unsigned char> bytes() const { return {data_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

    // Appends within the fixed capacity; false (and nothing written) when it would not fit.
    bool append(std::string_view text) {
        if (text.size() > capacity_ - size_) return false;
        for (char c : text) data_[size_++] = static_cast<unsigned char>(c);
        return true;
    }
    bool push_back(unsigned char c) {
        if (size_ == capacity_) return false;
        data_[size_++] = c;
        return true;
    }

    // Overwrites the spare capacity, then the content, with zero and empties the buffer. The
    // stores go through a volatile pointer, one byte at a time, so that they are not dropped as
    // dead stores to memory about to be freed.
    void zero() noexcept {
        if (capacity_ == 0) return;
        volatile unsigned char* p = data_;
        for (std::size_t i = size_; i < capacity_; ++i) p[i] = 0;
        for (std::size_t i = 0; i < size_; ++i) p[i] = 0;
        size_ = 0;
    }
    // Zeroes the whole capacity, then frees it.
    void release() noexcept {
        if (capacity_ == 0) return;
        zero();
        std::allocator_traits<Alloc>::deallocate(alloc_, data_, capacity_);
        data_ = nullptr;
        capacity_ = 0;
    }

  private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    [[no_unique_address]] Alloc alloc_;
};

using SecretBuffer = BasicSecretBuffer<>;

// The one way session material is released: every byte of the capacity zeroed, then freed.
template <class Alloc>
void release_secret(BasicSecretBuffer<Alloc>& buffer) noexcept {
    buffer.release();
}

// The first half of release_secret: zeroed and emptied, the memory kept.
template <class Alloc>
void zero_secret_buffer(BasicSecretBuffer<Alloc>& buffer) noexcept {
    buffer.zero();
}

}  // namespace quillora::platform
