# The keyring: generic-password items over the Secret Service (libsecret).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(quillora_platform_keychain STATIC keychain_secret_service.cpp)
target_include_directories(quillora_platform_keychain PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillora_platform_keychain
  PUBLIC quillora_options
  PRIVATE PkgConfig::LIBSECRET)
