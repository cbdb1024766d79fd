#include "plugins/system_http/wire.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <system_error>

#include "platform/base64.h"
#include "platform/huge_pages.h"
#include "plugins/system_http/json_reader.h"

namespace quillora::plugins::system_http {
namespace {

// Applies to transport bytes only; the page's arguments reach read_request already parsed.
constexpr std::size_t kMaxNesting = 128;

// A generic JSON value from transport bytes: nesting limited, only whitespace after the value.
std::optional<Json> parse_payload(const std::uint8_t* bytes, std::intptr_t length) {
    // Must come before the cast below: a negative length turned into size_t would become a huge
    // one.
    if (bytes == nullptr || length < 1) return std::nullopt;
    return read_json(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)),
                     kMaxNesting);
}

// Whether a text needs escapes inside a JSON string. No early exit: the loop stays simple enough
// to run over many bytes at once.
bool needs_escapes(std::string_view text) {
    unsigned char escapes = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        escapes |= static_cast<unsigned char>((b < 0x20) | (b == '"') | (b == '\\'));
    }
    return escapes != 0;
}

bool is_ascii(std::string_view text) {
    unsigned char high = 0;
    for (const char c : text) high |= static_cast<unsigned char>(c);
    return high < 0x80;
}

// Copies `text` to `out` and answers whether it needs no escapes (and, when `ascii` is asked, holds
// only ASCII), in one pass: the body's text is the bulk of the answer, and it comes through the
// transport's JSON, so it is checked, not trusted.
template <bool ascii>
__attribute__((target("avx2"))) bool copy_unescaped_avx2(std::string_view text, char* out) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i control_max = _mm256_set1_epi8(0x1F);
    __m256i found = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= text.size(); i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
        const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(v, control_max), control_max);
        found = _mm256_or_si256(found,
                                _mm256_or_si256(control, _mm256_or_si256(_mm256_cmpeq_epi8(v, quote),
                                                                         _mm256_cmpeq_epi8(v, backslash))));
        if constexpr (ascii) high = _mm256_or_si256(high, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
    const std::string_view rest = text.substr(i);
    std::copy(rest.begin(), rest.end(), out + i);
    return _mm256_testz_si256(found, found) && _mm256_movemask_epi8(high) == 0 && !needs_escapes(rest) &&
           (!ascii || is_ascii(rest));
}

template <bool ascii>
bool copy_unescaped(std::string_view text, char* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return copy_unescaped_avx2<ascii>(text, out);
    std::copy(text.begin(), text.end(), out);
    return !needs_escapes(text) && (!ascii || is_ascii(text));
}

// A JSON string; texts that need no escapes (Base64 bodies) are copied as they stand.
void append_json_string(std::string& out, const std::string& text) {
    if (needs_escapes(text)) {
        out += Json(text).dump();
        return;
    }
    out.push_back('"');
    out += text;
    out.push_back('"');
}

// A whole number counts whether it is held as signed or unsigned: 5 passes, -1 and 5.0 do not.
// Callers test this before reading the value as 64-bit unsigned.
bool is_u64(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

std::optional<std::uint16_t> read_status(const Json& v) {
    // The range check precedes the narrowing cast, where 65536 would wrap to 0.
    if (!is_u64(v) || v.get<std::uint64_t>() > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v.get<std::uint64_t>());
}

// One malformed entry fails the whole list instead of being skipped. Order and repeated names are
// kept, and an empty array is a valid empty list.
std::optional<HeaderList> read_headers(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    HeaderList out;
    out.reserve(v.size());
    for (const auto& pair : v) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return std::nullopt;
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
}

Json write_headers(const HeaderList& headers) {
    // Starting from an explicit array makes an empty header list print as [] and not as null.
    Json out = Json::array();
    for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
    return out;
}

// The members of a record, from an object with exactly these names or an array in this order.
template <std::size_t N>
std::optional<std::array<Json*, N>> record_members(Json& v, const std::array<const char*, N>& names) {
    // The pointers lead into `v`, so `v` must outlive them and keep its shape. They are not const,
    // which lets a caller move a large string out.
    std::array<Json*, N> out{};
    if (v.is_array()) {
        if (v.size() != N) return std::nullopt;
        for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
        return out;
    }
    // Exactly N members, with each of the N names found below, leaves no room for an unknown one.
    if (!v.is_object() || v.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
        auto it = v.find(names[i]);
        if (it == v.end()) return std::nullopt;
        out[i] = &*it;
    }
    return out;
}

// A large text (tens of MiB) in up to four slices at once: the slices write disjoint bytes, and each
// thread also takes the first-touch page faults of its own part of the answer. Where no thread can
// be had, this thread copies the rest.
template <bool ascii>
bool copy_unescaped_in_slices(std::string_view text, char* out) {
    constexpr std::size_t kMinSlice = std::size_t{4} << 20;
    constexpr std::size_t kMaxSlices = 4;
    const std::size_t slices = std::min(kMaxSlices, text.size() / kMinSlice);
    if (slices < 2) return copy_unescaped<ascii>(text, out);
    const std::size_t per = text.size() / slices;
    const auto slice = [&](std::size_t k) {
        return text.substr(k * per, k + 1 == slices ? std::string_view::npos : per);
    };
    std::vector<std::future<bool>> others;
    try {
        for (std::size_t k = 1; k < slices; ++k)
            others.push_back(std::async(std::launch::async, copy_unescaped<ascii>, slice(k), out + k * per));
    } catch (const std::system_error&) {
    }
    bool plain = copy_unescaped<ascii>(slice(0), out);
    for (std::size_t k = others.size() + 1; k < slices; ++k)
        plain = copy_unescaped<ascii>(slice(k), out + k * per) && plain;
    for (auto& other : others) plain = other.get() && plain;
    return plain;
}

// The answer's members before the body's text, up to its opening quote.
std::string answer_head(const Response& r) {
    std::string head;
    head += R"({"status":)";
    head += std::to_string(r.status);
    head += R"(,"statusText":)";
    append_json_string(head, r.status_text);
    head += R"(,"url":)";
    append_json_string(head, r.url);
    head += R"(,"headers":)";
    head += write_headers(r.headers).dump();
    head += R"(,"bodyBase64":")";
    return head;
}

// The answer: the head, then the body's text as it stands, in one buffer sized once; nothing when
// the text needs escapes (or, with `ascii`, holds other bytes).
template <bool ascii>
std::optional<std::string> plain_answer(const std::string& head, std::string_view body) {
    std::string out;
    out.reserve(head.size() + body.size() + 2);
    platform::advise_huge_pages(out.data(), out.capacity());
    out += head;
    const std::size_t at = out.size();
    bool plain = true;
    out.resize_and_overwrite(at + body.size(), [&](char* text, std::size_t size) {
        plain = copy_unescaped_in_slices<ascii>(body, text + at);
        return size;
    });
    if (!plain) return std::nullopt;
    out += "\"}";
    return out;
}

}  // namespace

// Reports the first mismatch found: the shape, then the member names, then the types in member
// order. The array form needs all six places, with null standing for no body; five values give
// "invalid length 5, expected 6".
std::expected<Request, std::string> read_request(const Json& value) {
    static constexpr std::array<const char*, 6> kNames = {"id",      "url",        "method",
                                                          "headers", "bodyBase64", "timeoutMs"};
    // Indexed like kNames; a null pointer marks a member the object did not have.
    std::array<const Json*, 6> m{};
    if (value.is_array()) {
        if (value.size() != 6)
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 6");
        for (std::size_t i = 0; i < 6; ++i) m[i] = &value[i];
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const auto known = std::find(kNames.begin(), kNames.end(), it.key());
            if (known == kNames.end()) return std::unexpected("unknown field `" + it.key() + "`");
            m[static_cast<std::size_t>(known - kNames.begin())] = &it.value();
        }
        for (std::size_t i = 0; i < 6; ++i) {
            // Index 4 is bodyBase64, the one member that may be absent. The other five pointers
            // are non-null after this loop, and the code below dereferences them unchecked.
            if (m[i] == nullptr && i != 4)
                return std::unexpected(std::string("missing field `") + kNames[i] + "`");
        }
    } else {
        return std::unexpected("invalid type, expected struct Request");
    }
    Request out;
    for (std::size_t i : {0u, 1u, 2u}) {
        if (!m[i]->is_string())
            return std::unexpected(std::string("invalid type for `") + kNames[i] + "`, expected a string");
    }
    out.id = m[0]->get<std::string>();
    out.url = m[1]->get<std::string>();
    out.method = m[2]->get<std::string>();
    auto headers = read_headers(*m[3]);
    if (!headers)
        return std::unexpected("invalid `headers`, expected a sequence of [name, value] string pairs");
    out.headers = std::move(*headers);
    // An absent member and an explicit null both mean no body, while an empty string is kept as a
    // body that is present.
    if (m[4] != nullptr && !m[4]->is_null()) {
        if (!m[4]->is_string())
            return std::unexpected("invalid type for `bodyBase64`, expected a string or null");
        out.body_base64 = m[4]->get<std::string>();
    }
    if (!is_u64(*m[5])) return std::unexpected("invalid type for `timeoutMs`, expected u64");
    out.timeout_ms = m[5]->get<std::uint64_t>();
    return out;
}

std::string write_transport_request(const Request& r) {
    Json out;
    out["id"] = r.id;
    out["url"] = r.url;
    out["method"] = r.method;
    out["headers"] = write_headers(r.headers);
    // A missing body is written as null, so the object has six members either way.
    out["bodyBase64"] = r.body_base64 ? Json(*r.body_base64) : Json(nullptr);
    out["timeoutMs"] = r.timeout_ms;
    return out.dump();
}

// Returns one of the constants, not text from `value`, so the code stays usable once the parsed
// value is gone.
Code error_code_from_result(const Json& value) {
    if (!value.is_object()) return kNetwork;
    auto it = value.find("error");
    if (it == value.end() || !it->is_string()) return kNetwork;
    const auto& text = it->get_ref<const std::string&>();
    for (Code code : {kCancelled, kTimeout, kRedirect, kImageTooLarge, kInvalidResponse}) {
        if (text == code) return code;
    }
    return kNetwork;
}

std::expected<Response, Code> read_buffered_result(const std::uint8_t* bytes, std::intptr_t length) {
    auto value = parse_payload(bytes, length);
    if (!value) return std::unexpected(kNetwork);
    // Looked at before the record's members: a failure object would not match them, and its own
    // code would be lost to kNetwork. The member's presence decides, whatever its type.
    if (value->is_object() && value->contains("error"))
        return std::unexpected(error_code_from_result(*value));
    static constexpr std::array<const char*, 5> kNames = {"status", "statusText", "url", "headers",
                                                          "bodyBase64"};
    const auto m = record_members(*value, kNames);
    if (!m) return std::unexpected(kNetwork);
    const auto status = read_status(*(*m)[0]);
    auto headers = read_headers(*(*m)[3]);
    if (!status || !(*m)[1]->is_string() || !(*m)[2]->is_string() || !headers || !(*m)[4]->is_string())
        return std::unexpected(kNetwork);
    // The body can be large, so it is moved out of the parsed value; this must stay the last use
    // of `value`.
    return Response{*status, (*m)[1]->get<std::string>(), (*m)[2]->get<std::string>(), std::move(*headers),
                    std::move((*m)[4]->get_ref<std::string&>())};
}

// A failure object gets no special reading here: its members do not match the four names, so it
// gives nothing.
std::optional<StreamHead> read_stream_head(const std::uint8_t* bytes, std::intptr_t length) {
    auto value = parse_payload(bytes, length);
    if (!value) return std::nullopt;
    static constexpr std::array<const char*, 4> kNames = {"status", "statusText", "url", "headers"};
    const auto m = record_members(*value, kNames);
    if (!m) return std::nullopt;
    const auto status = read_status(*(*m)[0]);
    auto headers = read_headers(*(*m)[3]);
    if (!status || !(*m)[1]->is_string() || !(*m)[2]->is_string() || !headers) return std::nullopt;
    return StreamHead{*status, (*m)[1]->get<std::string>(), (*m)[2]->get<std::string>(), std::move(*headers)};
}

std::optional<Code> read_done_payload(const std::uint8_t* bytes, std::intptr_t length) {
    // An empty payload is the normal end and must be told apart before parse_payload, which gives
    // nothing for empty and for malformed bytes alike. Any other payload is a failure, even a bare
    // {}.
    if (bytes == nullptr || length <= 0) return std::nullopt;
    const auto value = parse_payload(bytes, length);
    if (!value) return kNetwork;
    return error_code_from_result(*value);
}

std::string response_answer(Response r) {
    std::string head = answer_head(r);
    if (auto out = plain_answer<false>(head, r.body_base64)) return std::move(*out);
    head.pop_back();
    head += Json(r.body_base64).dump();
    head.push_back('}');
    return head;
}

std::expected<std::string, Code> fetch_answer(const std::uint8_t* bytes, std::intptr_t length) {
    const auto through_the_record = [&]() -> std::expected<std::string, Code> {
        auto response = read_buffered_result(bytes, length);
        if (!response) return std::unexpected(response.error());
        return response_answer(std::move(*response));
    };
    if (bytes == nullptr || length < 1) return through_the_record();
    // The transport writes the body's text last: `..."bodyBase64":"TEXT"}`. Where TEXT is plain
    // ASCII without a byte JSON escapes, the result reads exactly as the same result with an empty
    // text (the text is one run inside one string token, closed by the quote before the last brace,
    // and the key before it, not preceded by a backslash, can only be the member's own name), and
    // its answer is that result's answer with TEXT in the body's place. Anything else is read whole.
    const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    constexpr std::string_view kMarker = R"("bodyBase64":")";
    const std::size_t marker = text.find(kMarker);
    if (marker == std::string_view::npos || marker == 0 || text[marker - 1] == '\\' ||
        !text.ends_with("\"}") || marker + kMarker.size() > text.size() - 2) {
        return through_the_record();
    }
    const std::size_t start = marker + kMarker.size();
    std::string rest(text.substr(0, start));
    rest += "\"}";
    const auto response = read_buffered_result(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                               static_cast<std::intptr_t>(rest.size()));
    if (!response) return through_the_record();
    if (auto out = plain_answer<true>(answer_head(*response), text.substr(start, text.size() - 2 - start)))
        return std::move(*out);
    return through_the_record();
}

Json stream_head_answer(const StreamHead& h) {
    Json out;
    out["status"] = h.status;
    out["statusText"] = h.status_text;
    out["url"] = h.url;
    out["headers"] = write_headers(h.headers);
    return out;
}

std::string chunk_event(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Base64 writes 4 characters for each started group of 3 bytes: 4 bytes give (4 + 2) / 3 * 4 =
    // 8. The 128 leaves room for the fixed text.
    out.reserve(128 + (bytes.size() + 2) / 3 * 4);
    out += R"({"type":"chunk","dataBase64":")";
    out += platform::base64_encode(bytes);
    out += "\"}";
    return out;
}

std::string end_event() {
    return R"({"type":"end"})";
}

std::string error_event(Code code) {
    std::string out;
    out.reserve(128);
    out += R"({"type":"error","code":")";
    // Written without escaping, so a code must not contain a quote, a backslash or a control
    // character.
    out += code;
    out += "\"}";
    return out;
}

}  // namespace quillora::plugins::system_http
