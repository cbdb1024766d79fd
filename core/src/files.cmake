# Documents and files: the operation primitives shared with the local-network module, digests,
# the file and print commands.
target_sources(quillora_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ops/cancel_signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/deadline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/generation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/uuid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_sha256.cpp
)
target_link_libraries(quillora_core PUBLIC OpenSSL::Crypto PkgConfig::UUID)
