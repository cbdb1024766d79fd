# Build-wide settings: the service's API origin, warnings and the sanitizer build.

set(QUILLORA_API_ORIGIN "https://api.quillora.school" CACHE STRING
    "The one https origin of the education service (scheme and host, no port, no path)")
if(NOT QUILLORA_API_ORIGIN MATCHES "^https://[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
  message(FATAL_ERROR
    "QUILLORA_API_ORIGIN must be an https origin with a lower-case host, no port and no trailing slash: "
    "'${QUILLORA_API_ORIGIN}'")
endif()
string(REGEX REPLACE "^https://" "" QUILLORA_API_HOST "${QUILLORA_API_ORIGIN}")

option(QUILLORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUILLORA_TEST_HOOKS "Build the test-only hooks (extra trusted CA, host mapping, automation)" OFF)
option(QUILLORA_BUILD_BENCH "Build the benchmarks" ON)
option(QUILLORA_FUZZ "Build the libFuzzer harnesses in fuzz/ (clang 16 or later)" OFF)

add_library(quillora_options INTERFACE)
# g++ 12 misreads the frame allocation of asio coroutines as a mismatched new/delete pair.
target_compile_options(quillora_options INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers
                       -Wno-mismatched-new-delete)
# At -O3 and -Os g++ 12 reports overlapping copies inside libstdc++'s own string code and
# uninitialised reads of std::expected members that the program never makes (false positives fixed
# in later releases). Warnings stay errors in every build type; only these two are left to the
# builds that optimise less (RelWithDebInfo, the README's and CI's build, and Debug).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quillora_options INTERFACE
                         "$<$<CONFIG:Release,MinSizeRel>:-Wno-restrict;-Wno-maybe-uninitialized>")
endif()
target_compile_definitions(quillora_options INTERFACE
  QUILLORA_API_ORIGIN="${QUILLORA_API_ORIGIN}"
  QUILLORA_API_HOST="${QUILLORA_API_HOST}"
  ASIO_NO_DEPRECATED
  # One allocation scheme for asio's own memory in every file, whatever the headers' order.
  ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(QUILLORA_TEST_HOOKS)
  target_compile_definitions(quillora_options INTERFACE QUILLORA_TEST_HOOKS=1)
endif()
if(QUILLORA_SANITIZE)
  target_compile_options(quillora_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(quillora_options INTERFACE -fsanitize=address,undefined)
endif()

# clang with libstdc++ 12: clang 16 to 18 implement what <expected> needs (conditionally trivial
# special members) but still announce the older concepts level that libstdc++ checks for, and
# asio 1.22 looks for coroutines on clang only in their experimental form.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} cannot compile this project: use clang 16 or later")
  endif()
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(quillora_options INTERFACE -U__cpp_concepts -D__cpp_concepts=202002L)
  endif()
  target_compile_definitions(quillora_options INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()

# Fuzz builds: every library carries libFuzzer's coverage and the sanitizers; the harnesses in
# fuzz/ link libFuzzer's driver.
if(QUILLORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLORA_FUZZ needs clang (for example CXX=clang++-16)")
  endif()
  target_compile_options(quillora_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quillora_options INTERFACE -fsanitize=address,undefined)
endif()
