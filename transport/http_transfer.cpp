/*
 * Runs one HTTP exchange and delivers its outcome once, either as a single JSON text with a Base64
 * body or as a stream of head, chunk and done events. The loader's response and data calls build
 * up state under mu_, and success, failure, timeout and refusal all end in finish(), where the
 * first caller sets complete_ and later ones return. Streamed events pass through a queue emptied
 * by one thread at a time, which keeps their order. The plugin callbacks run with mu_ released, so
 * they may lead back into the transfer.
 */
#include "transport/http_transfer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "platform/huge_pages.h"

namespace quillora::transport {
namespace {

using platform::url_loading::Disposition;
using platform::url_loading::Failure;
using platform::url_loading::Response;

bool is_success(int status) {
    return status >= 200 && status <= 299;
}
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// JSON text of a value; bytes that are not UTF-8 (header values are the server's) become U+FFFD.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An array of pairs rather than an object keeps repeated header names, such as Set-Cookie, as
// separate entries.
nlohmann::json header_pairs(const Response& response) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [name, value] : response.headers) pairs.push_back(nlohmann::json::array({name, value}));
    return pairs;
}

std::string error_object(std::string_view code) {
    return dump(nlohmann::json{{"error", code}});
}

std::string head_json(const Response& response) {
    return dump(nlohmann::json{{"status", response.status},
                               {"statusText", ""},
                               {"url", response.url},
                               {"headers", header_pairs(response)}});
}

// The buffered result up to the body's Base64 text, which follows in the same buffer, then `"}`.
std::string result_head(const Response& response) {
    return R"({"status":)" + std::to_string(response.status) + R"(,"statusText":"","url":)" +
           dump(response.url) + R"(,"headers":)" + dump(header_pairs(response)) + R"(,"bodyBase64":")";
}

std::string lowercase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Accepts plain decimal digits only: an empty text, a sign, a space or a list such as "5, 5"
// answers false.
bool content_length_within(std::string_view text, std::uint64_t limit) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 gives
        // exactly UINT64_MAX and passes, while digit 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return value <= limit;
}

bool image_response_acceptable(const Response& response, std::int64_t limit) {
    const std::string* type = response.header("Content-Type");
    if (type == nullptr) return false;
    // Parameters and letter case are ignored: "Image/PNG; q=1" becomes "image/png". Without a
    // semicolon find answers npos and the whole value is taken.
    const std::string media = lowercase(trim(std::string_view(*type).substr(0, type->find(';'))));
    if (media != "image/png" && media != "image/jpeg" && media != "image/webp") return false;
    const std::string* length = response.header("Content-Length");
    // A missing length is accepted here because did_receive_data counts the bytes against the same
    // limit as they arrive.
    return length == nullptr || content_length_within(*length, static_cast<std::uint64_t>(limit));
}

}  // namespace

HTTPTransfer::HTTPTransfer(TransferEnv env, std::uint64_t id, quillora_http_completion_callback callback,
                           quillora_http_stream_callback stream_callback,
                           platform::url_loading::Request request, std::optional<std::int64_t> image_limit,
                           std::optional<std::uint64_t> deadline)
    : env_(env),
      id_(id),
      callback_(callback),
      stream_callback_(stream_callback),
      request_(std::move(request)),
      image_limit_(image_limit),
      deadline_(deadline) {}

void HTTPTransfer::start() {
    auto interval = request_.timeout;
    if (deadline_) {
        const std::uint64_t now = env_.now_ns();
        if (*deadline_ <= now) return finish(kTimeout);
        // The shorter of the two wins: a 15 s timeout with 4 s left to the deadline runs for 4 s.
        // The check above keeps the unsigned subtraction from wrapping.
        interval = std::min(interval, std::chrono::nanoseconds(*deadline_ - now));
    }
    request_.timeout = interval;
    std::unique_lock lock(mu_);
    if (complete_) return;  // cancelled between attach and start
    // Checked again because time may have passed while waiting for mu_. The lock is dropped first,
    // as finish() takes it itself.
    if (deadline_ && *deadline_ <= env_.now_ns()) {
        lock.unlock();
        return finish(kTimeout);
    }
    // The timer holds only a weak pointer, so a pending timeout does not keep a finished transfer
    // alive.
    std::weak_ptr<HTTPTransfer> weak = weak_from_this();
    timer_ = env_.loader.schedule(interval, [weak] {
        if (auto self = weak.lock()) self->finish(kTimeout);
    });
    // Timer and exchange are both stored before mu_ is released, so a finish() on another thread
    // finds both and can cancel them.
    exchange_ = env_.loader.start(request_, shared_from_this());
}

void HTTPTransfer::did_refuse_redirect(const Response&) {
    finish(kRedirect);
}

Disposition HTTPTransfer::did_receive_response(const Response& response) {
    auto refuse = [this](std::string_view code) {
        finish(code);
        return Disposition::Cancel;
    };
    // A response from a different URL than the one requested counts as a redirect, even with
    // status 200. These refusals come before mu_ is taken because finish() locks it.
    if (response.url != request_.url || is_redirect(response.status)) return refuse(kRedirect);
    if (is_success(response.status) && image_limit_ && !image_response_acceptable(response, *image_limit_)) {
        return refuse(kInvalidResponse);
    }
    std::unique_lock lock(mu_);
    if (!streamed()) {
        // The result is built in one buffer as the body arrives: its head now, and room for the
        // whole text when the length is declared (bounded: the length is the server's word).
        result_ = result_head(response);
        if (const std::string* length = response.header("Content-Length");
            length && content_length_within(*length, kReserveByteLimit)) {
            // stoull cannot throw here, since the length has already been checked as digits in
            // range. The 2 is room for the closing quote and brace that finish() adds.
            result_.reserve(result_.size() + platform::base64_encoded_size(std::stoull(*length)) + 2);
            platform::advise_huge_pages(result_.data(), result_.capacity());
        }
        response_ = response;
        return complete_ ? Disposition::Cancel : Disposition::Allow;
    }
    lock.unlock();
    const std::string head = head_json(response);
    lock.lock();
    response_ = response;
    stream_byte_limit_ = is_success(response.status) ? kStreamSuccessByteLimit : kStreamOtherByteLimit;
    // The transfer may have finished while the head was built without the lock; a head queued now
    // would follow the done event.
    if (!complete_) {
        head_sent_ = true;
        const bool drain =
            queue_event({QUILLORA_HTTP_EVENT_HEAD, std::vector<std::uint8_t>(head.begin(), head.end())});
        lock.unlock();
        if (drain) drain_events();  // the head reaches the plugin before any body
        lock.lock();
    }
    // Read again after draining, because the transfer may have ended while the plugin was handling
    // the head.
    return complete_ ? Disposition::Cancel : Disposition::Allow;
}

void HTTPTransfer::did_receive_data(std::span<const std::uint8_t> bytes) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::unique_lock lock(mu_);
    if (complete_) return;
    if (streamed()) {
        // Comparing what is left avoids overflow in the sum. With 10 bytes left, a chunk of 10
        // passes; one of 11 ends the transfer and none of it is delivered.
        if (stream_byte_limit_ - streamed_bytes_ < length) {
            lock.unlock();
            return finish(kInvalidResponse);
        }
        streamed_bytes_ += length;
        if (bytes.empty()) return;
        const bool drain =
            queue_event({QUILLORA_HTTP_EVENT_CHUNK, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
        lock.unlock();
        if (drain) drain_events();
        return;
    }
    if (response_ && is_success(response_->status) && image_limit_ && *image_limit_ - body_bytes_ < length) {
        lock.unlock();
        return finish(kImageTooLarge);
    }
    // Encoding while the body arrives overlaps the work with the network; the text is the same as
    // encoding the whole body at the end.
    body_bytes_ += length;
    // Base64 turns groups of 3 bytes into 4 characters, so 0 to 2 leftover bytes wait in
    // body_tail_ for the next call. Chunks of 4 and 5 bytes: the first encodes 3 and keeps 1; the
    // second completes that group with 2 bytes and encodes its other 3, leaving none.
    std::span<const std::uint8_t> rest = bytes;
    if (body_tail_count_ > 0) {
        const std::size_t take = std::min<std::size_t>(3 - body_tail_count_, rest.size());
        std::copy_n(rest.begin(), take, body_tail_.begin() + static_cast<std::ptrdiff_t>(body_tail_count_));
        body_tail_count_ += take;
        rest = rest.subspan(take);
        if (body_tail_count_ < 3) return;
        append_base64(body_tail_);
        body_tail_count_ = 0;
    }
    const std::size_t whole = rest.size() / 3 * 3;
    append_base64(rest.first(whole));
    body_tail_count_ = rest.size() - whole;
    std::copy(rest.begin() + static_cast<std::ptrdiff_t>(whole), rest.end(), body_tail_.begin());
}

// Runs with mu_ held. Apart from the final call in finish(), the input must be a multiple of 3
// bytes, or a partial group would end the Base64 text in the middle.
void HTTPTransfer::append_base64(std::span<const std::uint8_t> bytes) {
    const std::size_t at = result_.size();
    const std::size_t size = at + platform::base64_encoded_size(bytes.size());
    // Grows the text without first filling the new part with zeros; the characters before at are
    // kept.
    result_.resize_and_overwrite(size, [&](char* text, std::size_t) {
        platform::base64_encode_into(bytes, text + at);
        return size;
    });
}

void HTTPTransfer::did_complete(std::optional<Failure> failure) {
    // Ending without a failure says nothing about the status: a 404 with its body is also
    // delivered as a normal result.
    if (!failure) return finish(std::nullopt);
    switch (*failure) {
        case Failure::TimedOut:
            return finish(kTimeout);
        case Failure::Cancelled:
            return finish(kCancelled);
        case Failure::Other:
            return finish(kNetwork);
    }
}

// Call with mu_ held. True means the caller must run drain_events() after unlocking; false means a
// drain is already running and will deliver this event too, for example a timeout's done event
// queued while a chunk is in the callback.
bool HTTPTransfer::queue_event(StreamEvent event) {
    event_queue_.push_back(std::move(event));
    return !std::exchange(draining_, true);
}

void HTTPTransfer::finish(std::optional<std::string_view> code) {
    std::unique_lock lock(mu_);
    if (complete_) return;
    complete_ = true;
    // Taken out under the lock but cancelled after it is released, so a completion reported from
    // within cancel can enter finish() and return at complete_.
    auto exchange = std::move(exchange_);
    auto timer = std::move(timer_);
    // Keeps this transfer alive until the result is out, whoever held it before.
    auto self = shared_from_this();

    if (streamed()) {
        std::optional<std::vector<std::uint8_t>> payload;
        if (code) {
            const std::string text = error_object(*code);
            payload.emplace(text.begin(), text.end());
        } else if (!head_sent_) {
            // With no error and no head sent, done carries the fallback; after a head, a normal
            // end has no payload.
            payload.emplace(kFallbackResult.begin(), kFallbackResult.end());
        }
        // complete_ was set under this same lock, so no head or chunk can be queued behind done.
        const bool drain = queue_event({QUILLORA_HTTP_EVENT_DONE, std::move(payload)});
        lock.unlock();
        if (timer) timer->cancel();
        if (exchange) exchange->cancel();
        env_.registry.remove_reservation(id_);
        if (drain) drain_events();
        return;
    }

    std::string result;
    if (code) {
        result = error_object(*code);
    } else if (!response_) {
        result = error_object(kNetwork);
    } else {
        append_base64(std::span(body_tail_).first(body_tail_count_));
        result_ += "\"}";
        result = std::move(result_);
    }
    // Swapping also frees the memory of a partial body when the transfer ends in an error.
    std::string().swap(result_);
    lock.unlock();
    if (timer) timer->cancel();
    if (exchange) exchange->cancel();
    env_.registry.remove_reservation(id_);
    if (callback_) {
        // The bytes belong to a local string and are valid only during the call.
        callback_(id_, reinterpret_cast<const std::uint8_t*>(result.data()),
                  static_cast<std::intptr_t>(result.size()));
    }
}

void HTTPTransfer::drain_events() {
    if (!stream_callback_) return;
    for (;;) {
        StreamEvent event;
        {
            std::lock_guard lock(mu_);
            if (event_queue_.empty()) {
                // Cleared under the same lock that saw the queue empty. Otherwise an event queued
                // in between would be left to a drain that had already stopped.
                draining_ = false;
                return;
            }
            event = std::move(event_queue_.front());
            event_queue_.pop_front();
        }
        if (event.bytes) {
            stream_callback_(id_, event.kind, event.bytes->data(),
                             static_cast<std::intptr_t>(event.bytes->size()));
        } else {
            stream_callback_(id_, event.kind, nullptr, 0);
        }
    }
}

}  // namespace quillora::transport
