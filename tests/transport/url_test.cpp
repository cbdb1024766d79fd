// The URL parser against the URL Standard's own conformance data, and the form-data reader.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "transport/url/whatwg_url.h"

namespace {

using quillora::url::parse_absolute;
using quillora::url::ParseError;

// The data holds lone UTF-16 surrogates, which a browser turns into U+FFFD before parsing; JSON
// readers that insist on well-formed text need the same replacement first.
std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Tells whether a six-character escape, a backslash, u and four hex digits, starts at i and
    // lies in the high or low surrogate range. The length check comes first, so asking at i + 6
    // near the end of the text answers false instead of reading past it.
    auto surrogate = [&](std::size_t i, bool high) {
        if (i + 6 > text.size() || text[i] != '\\' || (text[i + 1] != 'u' && text[i + 1] != 'U'))
            return false;
        const auto v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
        return high ? (v >= 0xD800 && v <= 0xDBFF) : (v >= 0xDC00 && v <= 0xDFFF);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (surrogate(i, true) && surrogate(i + 6, false)) {
            out += text.substr(i, 12);
            i += 11;
        } else if (surrogate(i, true) || surrogate(i, false)) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string search_of(const quillora::url::Url& u) {
    return u.query && !u.query->empty() ? "?" + *u.query : "";
}
std::string hash_of(const quillora::url::Url& u) {
    return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
}

TEST(WhatwgUrl, MatchesTheConformanceDataForAbsoluteSpecialUrls) {
    std::ifstream in(QUILLORA_URL_TEST_DATA);
    ASSERT_TRUE(in) << QUILLORA_URL_TEST_DATA;
    std::stringstream text;
    text << in.rdbuf();
    const auto data = nlohmann::json::parse(replace_lone_surrogates(text.str()));
    // Leading control characters and spaces are allowed because URL parsing strips them, and
    // schemes match in either case. file: is left out, since parse_absolute answers Unsupported
    // for it.
    const std::regex special(R"(^[\x00-\x20]*(https?|wss?|ftp):)", std::regex::icase);
    int checked = 0, unsupported = 0;
    for (const auto& c : data) {
        // The array also holds plain strings, which are remarks between the cases.
        if (!c.is_object()) continue;
        const auto& base = c["base"];
        // Only cases that need no real base are kept, as parse_absolute takes none.
        if (!(base.is_null() || base == "about:blank")) continue;
        const std::string input = c["input"];
        if (!std::regex_search(input, special)) continue;
        const auto got = parse_absolute(input);
        // Has to come before the failure check: an Unsupported answer is neither a pass nor a
        // miss, and counting it as a failure would satisfy cases that expect one for another
        // reason.
        if (!got && got.error() == ParseError::Unsupported) {
            ++unsupported;
            continue;
        }
        ++checked;
        SCOPED_TRACE(input);
        if (c.value("failure", false)) {
            EXPECT_FALSE(got) << "parsed as " << got->href();
            continue;
        }
        ASSERT_TRUE(got);
        const std::map<std::string, std::string> parts = {
            {"href", got->href()},
            {"origin", got->origin()},
            {"protocol", got->scheme + ":"},
            {"username", got->username},
            {"password", got->password},
            {"hostname", got->host},
            {"port", got->port ? std::to_string(*got->port) : ""},
            {"pathname", got->path},
            {"search", search_of(*got)},
            {"hash", hash_of(*got)},
        };
        for (const auto& [name, value] : parts) {
            // Not every case lists every part.
            if (c.contains(name)) {
                EXPECT_EQ(value, c[name].get<std::string>()) << name;
            }
        }
    }
    // Most cases are in scope; only IDNA hosts are left to a fuller parser.
    EXPECT_GT(checked, 250);
    // The two limits keep the test honest: without them a filter that skips everything, or a
    // parser that calls everything unsupported, would pass.
    EXPECT_LT(unsupported, 40);
    std::cout << "checked " << checked << " cases, " << unsupported << " unsupported\n";
}

// Unsupported and Failure are different answers: the first leaves the input to another parser, the
// second says it is no absolute URL, as with a path that has no scheme. An ASCII host with an xn--
// label counts as IDNA too.
TEST(WhatwgUrl, LeavesOtherSchemesAndIdnaHostsUnsupported) {
    for (const char* input : {"file:///etc/passwd", "mailto:a@b", "sc://host/", "https://bücher.example/",
                              "https://xn--bcher-kva.example/"}) {
        const auto got = parse_absolute(input);
        ASSERT_FALSE(got) << input;
        EXPECT_EQ(got.error(), ParseError::Unsupported) << input;
    }
    const auto relative = parse_absolute("/api/x");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), ParseError::Failure);
}

TEST(FormUrlencoded, DecodesNamesAndValuesAndSkipsEmptyPieces) {
    // The empty piece between the two ampersands is dropped, %74 is t, and + is a space. "lone"
    // gets an empty value and "=v" an empty name. %zz is kept because it is not hex, and the byte
    // FF, which is not valid UTF-8, becomes the three bytes of U+FFFD.
    const auto pairs = quillora::url::parse_form_urlencoded("a=1&&%74oken=x+y&lone&=v&b=%zz&c=%FF");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"a", "1"}, {"token", "x y"}, {"lone", ""}, {"", "v"}, {"b", "%zz"}, {"c", "\xEF\xBF\xBD"}};
    EXPECT_EQ(pairs, want);
}

}  // namespace
