#pragma once

#include <string>
#include <string_view>

#include "shell/config.h"

namespace quillora::app {

inline constexpr std::string_view kApiOrigin = QUILLORA_API_ORIGIN;
inline constexpr std::string_view kApiHost = QUILLORA_API_HOST;
inline constexpr std::string_view kIdentifier = "com.ombrel.quillora.school";
inline constexpr std::string_view kProductName = "Quillora School";
inline constexpr std::string_view kVersion = "2.1.1";
// The shell's IPC endpoint over plain HTTP on the local host, named in connect-src.
inline constexpr std::string_view kIpcEndpoint = "http://ipc.localhost";

// The content-security policy of the window's pages, built from the service's API origin.
std::string content_security_policy(std::string_view api_origin, std::string_view ipc_endpoint);

// The fixed description of the application. Its only input is the embedded asset table, which it
// keeps unchanged. A failing parse of one of its literals is fatal.
shell::GeneratedContext build_generated_context(shell::AssetTable assets);

}  // namespace quillora::app
