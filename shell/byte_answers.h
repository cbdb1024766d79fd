// Answers of raw bytes that wait for the page to fetch them by token: each one once, only by the
// web view whose call it answers. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::shell {

class ByteAnswers {
  public:
    // At least as many answers as one image pick can read at once, and more bytes than one pick's
    // whole batch may hold.
    static constexpr std::size_t kMaxAnswers = 32;
    static constexpr std::size_t kMaxBytes = std::size_t(128) << 20;

    explicit ByteAnswers(std::size_t max_answers = kMaxAnswers, std::size_t max_bytes = kMaxBytes)
        : max_answers_(max_answers), max_bytes_(max_bytes) {}

    // Keeps `bytes` for one fetch by `webview_label` and answers its token: 128 random bits as 32
    // hex digits, or "" when the system random source fails. Answers that were never fetched give
    // way oldest first once more than the bounds wait; the newest answer always stays.
    std::string add(std::string webview_label, std::vector<std::uint8_t> bytes);
    // The bytes of `token`, removed; null when the token is unknown, was taken, gave way, or
    // belongs to another web view.
    std::optional<std::vector<std::uint8_t>> take(std::string_view token, std::string_view webview_label);

    std::size_t size() const;

  private:
    struct Entry {
        std::string token;
        std::string webview_label;
        std::vector<std::uint8_t> bytes;
    };

    std::size_t max_answers_;
    std::size_t max_bytes_;
    mutable std::mutex mu_;
    std::deque<Entry> entries_;  // in arrival order
    std::size_t total_bytes_ = 0;
};

}  // namespace quillora::shell
