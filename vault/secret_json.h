// A strict reader for the few JSON shapes the vault accepts: an object with a fixed set of
// members in any order, or an array of the same values in a fixed order, each value a string or
// an unsigned integer. Strings are decoded straight into their destination, a secret buffer for
// session material, so no copy of a token is left in a general JSON value or a parser's scratch
// space.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/keychain_secret.h"

namespace quillora::vault::json {

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skips JSON whitespace, then takes `c` when it is next.
    bool consume(char c);
    // Skips JSON whitespace, then takes the literal `word` when it is next.
    bool consume_word(std::string_view word);
    // Skips JSON whitespace; true when nothing else is left.
    bool at_end();
    bool next_is(char c);

    // A JSON string, decoded and checked to be UTF-8 without lone surrogates.
    bool read_string(std::string& out);
    // The same into a new secret buffer of exactly the string's encoded length.
    bool read_secret_string(platform::SecretBuffer& out);
    // A JSON number that is an integer from 0 to `max`; a sign, a fraction or an exponent fails.
    bool read_unsigned(std::uint64_t max, std::uint64_t& out);

  private:
    void skip_ws();
    // The length of the encoded body of the string that starts at the cursor (an opening quote),
    // or npos when it is not a string or has no closing quote.
    std::size_t string_body_length() const;
    template <class Sink>
    bool decode_string(Sink& sink);

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads one value that holds exactly the members `names`: an object with each of them once, in
// any order and nothing else, or an array with one element per name in that order. `member` reads
// the value of the member with the given index and answers whether it was acceptable.
bool read_members(Reader& reader, std::span<const std::string_view> names,
                  const std::function<bool(std::size_t index, Reader&)>& member);

// Appends `text` as the body of a JSON string with the standard escapes; false when it would not
// fit the buffer's capacity.
bool append_escaped(platform::SecretBuffer& out, std::string_view text);

}  // namespace quillora::vault::json
