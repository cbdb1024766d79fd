/*
 * Holds byte answers between the call that makes them and the fetch that collects them. Adding
 * hands back a random token and drops the oldest entries past the bounds; taking needs both the
 * token and the web view's label. One mutex guards the queue and its running byte total.
 */
#include "shell/byte_answers.h"

#include <sys/random.h>

#include <algorithm>

namespace quillora::shell {
namespace {

std::string random_token() {
    unsigned char raw[16];
    if (::getentropy(raw, sizeof raw) != 0) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace

std::string ByteAnswers::add(std::string webview_label, std::vector<std::uint8_t> bytes) {
    std::string token = random_token();
    if (token.empty()) return token;
    std::lock_guard lock(mu_);
    total_bytes_ += bytes.size();
    entries_.push_back(Entry{token, std::move(webview_label), std::move(bytes)});
    // The first test spares the newest entry: an answer larger than the byte bound pushes out the
    // others but stays itself.
    while (entries_.size() > 1 && (entries_.size() > max_answers_ || total_bytes_ > max_bytes_)) {
        total_bytes_ -= entries_.front().bytes.size();
        entries_.pop_front();
    }
    return token;
}

std::optional<std::vector<std::uint8_t>> ByteAnswers::take(std::string_view token,
                                                           std::string_view webview_label) {
    std::lock_guard lock(mu_);
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
    // A wrong label leaves the entry in place, so the right web view can still fetch it.
    if (it == entries_.end() || it->webview_label != webview_label) return std::nullopt;
    std::vector<std::uint8_t> bytes = std::move(it->bytes);
    total_bytes_ -= bytes.size();
    entries_.erase(it);
    return bytes;
}

std::size_t ByteAnswers::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace quillora::shell
