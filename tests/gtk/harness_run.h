// Runs the window harness program for one scenario and picks its report out of what it printed:
// the harness writes a marker and then one line of JSON, among whatever GTK writes on stdout.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace quillora::testing {

// Everything `exe scenario` writes on stdout, with its stderr kept in `stderr_log`; empty when it
// could not be started.
inline std::string run_harness(const std::string& exe, const std::string& scenario,
                               const std::filesystem::path& stderr_log) {
    FILE* out = ::popen((exe + " " + scenario + " 2>" + stderr_log.string()).c_str(), "r");
    std::string text;
    if (out == nullptr) return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    ::pclose(out);
    return text;
}

// The rest of the line after `marker`, or nothing when the output has no such line.
inline std::optional<std::string> marked_line(const std::string& text, const std::string& marker) {
    const auto at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + marker.size();
    const auto end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace quillora::testing
