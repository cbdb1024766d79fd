# Documents and files: the operation primitives shared with the local-network module, digests,
# the file and print commands.
target_sources(quillora_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ops/cancel_signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/deadline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/generation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/uuid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_files/file_broker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_files/file_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_files/file_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_files/image_pick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_files/save_commit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_files/save_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_print/print_commands.cpp
)
target_link_libraries(quillora_core PUBLIC OpenSSL::Crypto PkgConfig::UUID quillora_platform_file_system
  simdjson::simdjson)
# Depending on inlining, g++ 12 takes the optional result slot of a one-shot channel inside these
# coroutines for uninitialised.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/native_files/save_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_files/image_pick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_files/file_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_print/print_commands.cpp
  PROPERTIES COMPILE_OPTIONS "-Wno-maybe-uninitialized")
