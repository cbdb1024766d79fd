// A scratch folder per test and a few helpers shared by the file command tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base64.h"

namespace quillora::testing {

// Gives a test its own folder under the system's temporary directory and deletes it with its
// contents when the object goes; the helpers write, read and list files there and encode bytes for
// command arguments. The path is resolved at creation, so it compares equal to resolved paths.
// Copying is disabled because two owners would delete the same folder.
class ScratchDir {
  public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillora-files-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so tmpl names the real folder afterwards.
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = std::filesystem::canonical(tmpl);
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        // A missing file reads as an empty string.
        std::ifstream in(path_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Names in the folder, the temporary siblings of a save included.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order.
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::filesystem::path path_;
};

inline std::string b64(const std::string& bytes) {
    return platform::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

inline const char* kOpId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
inline const char* kOpId2 = "6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f";

}  // namespace quillora::testing
