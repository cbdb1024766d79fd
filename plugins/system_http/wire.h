// The records of the system HTTP plugin: the page's Request, the transport request, the buffered
// result, stream head and done payloads from the transport, and the answers and channel events
// for the page.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plugins/system_http/codes.h"
#include "shell/json.h"

namespace quillora::plugins::system_http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string id;
    std::string url;
    std::string method;
    HeaderList headers;
    std::optional<std::string> body_base64;
    std::uint64_t timeout_ms = 0;
};

struct Response {
    std::uint16_t status = 0;
    std::string status_text;
    std::string url;
    HeaderList headers;
    std::string body_base64;  // taken from the transport as it is
};

struct StreamHead {
    std::uint16_t status = 0;
    std::string status_text;
    std::string url;
    HeaderList headers;
};

// The "request" argument: an object of the six members (unknown members refused) or an array of
// the six values in member order. The error is the reason text for the shell's refusal.
std::expected<Request, std::string> read_request(const Json& value);

// Compact JSON of the six members in order, with the page's values.
std::string write_transport_request(const Request& request);

// The buffered result: a Response, or the code it stands for.
std::expected<Response, Code> read_buffered_result(const std::uint8_t* bytes, std::intptr_t length);
// A head payload; any mismatch is nothing.
std::optional<StreamHead> read_stream_head(const std::uint8_t* bytes, std::intptr_t length);
// A done payload: nothing for a normal end, else the failure's code.
std::optional<Code> read_done_payload(const std::uint8_t* bytes, std::intptr_t length);
// The code of a failure object's "error" member; only the transport's own five survive.
Code error_code_from_result(const Json& value);

// The Response answer as compact JSON text, members in order.
std::string response_answer(Response response);
// The answer to a fetch from the transport's buffered result, or the code it stands for: always
// what read_buffered_result and response_answer give, with the body's text copied once, straight
// from `bytes`, where the result is laid out as the transport writes it.
std::expected<std::string, Code> fetch_answer(const std::uint8_t* bytes, std::intptr_t length);
Json stream_head_answer(const StreamHead& head);
std::string chunk_event(std::span<const std::uint8_t> bytes);
std::string end_event();
std::string error_event(Code code);

}  // namespace quillora::plugins::system_http
