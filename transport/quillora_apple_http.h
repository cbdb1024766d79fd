/* The native HTTP transport's C interface. A caller reserves a transfer number, starts one
 * buffered or streamed transfer under it within 15 seconds, and may cancel at any time. Request
 * bytes are the transport request JSON (not terminated, `length` bytes), read only during the call.
 * Callback bytes are valid only during the callback. */
#ifndef QUILLORA_APPLE_HTTP_H
#define QUILLORA_APPLE_HTTP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the starting entry points. */
#define QUILLORA_HTTP_OK 0
#define QUILLORA_HTTP_REFUSED (-1)
#define QUILLORA_HTTP_UNKNOWN_TRANSFER (-2)
#define QUILLORA_HTTP_DEADLINE_PASSED (-3)

/* Stream event kinds. */
#define QUILLORA_HTTP_EVENT_HEAD 0
#define QUILLORA_HTTP_EVENT_CHUNK 1
#define QUILLORA_HTTP_EVENT_DONE 2

/* The buffered result: a Response object or {"error": code}. Called exactly once per started transfer. */
typedef void (*quillora_http_completion_callback)(uint64_t transfer, const uint8_t* bytes, intptr_t length);
/* Stream events: at most one head (first), chunks, exactly one done (last). */
typedef void (*quillora_http_stream_callback)(uint64_t transfer, int32_t kind, const uint8_t* bytes,
                                              intptr_t length);

int32_t quillora_apple_http_prepare(uint64_t transfer);
int32_t quillora_apple_http_request(uint64_t transfer, const uint8_t* bytes, intptr_t length,
                                    quillora_http_completion_callback callback);
int32_t quillora_apple_http_stream(uint64_t transfer, const uint8_t* bytes, intptr_t length,
                                   quillora_http_stream_callback callback);
void quillora_apple_http_cancel(uint64_t transfer);

/* The same entry points under the module's own names. */
int32_t quilloraAppleHTTPPrepare(uint64_t transfer);
int32_t quilloraAppleHTTPRequest(uint64_t transfer, const uint8_t* bytes, intptr_t length,
                                 quillora_http_completion_callback callback);
int32_t quilloraAppleHTTPStream(uint64_t transfer, const uint8_t* bytes, intptr_t length,
                                quillora_http_stream_callback callback);
void quilloraAppleHTTPCancel(uint64_t transfer);

#ifdef __cplusplus
}
#endif

#endif /* QUILLORA_APPLE_HTTP_H */
