// Runs the quillora-bridge executable over a few request lines and parses its answer lines.
//
// The lines are fed one at a time with a pause after each, so that every answer has been written
// before the next line (or the end of input) reaches the driver: its answer sink is called on
// whichever thread answers, and the driver's queue is only safe when the main thread is idle.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "shell/json.h"

namespace quillora::testing {

inline std::vector<Json> run_bridge(const std::vector<std::string>& lines) {
    std::string feed = "(";
    for (const auto& line : lines) feed += " printf '%s\\n' '" + line + "'; sleep 0.2;";
    feed += " ) | " + std::string(QUILLORA_BRIDGE_EXE);
    FILE* out = ::popen(feed.c_str(), "r");
    std::vector<Json> answers;
    char* line = nullptr;
    size_t cap = 0;
    while (::getline(&line, &cap, out) > 0) answers.push_back(Json::parse(line, nullptr, false));
    std::free(line);
    ::pclose(out);
    return answers;
}

}  // namespace quillora::testing
