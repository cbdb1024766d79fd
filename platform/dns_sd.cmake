# DNS-SD over the Avahi daemon's client library.
pkg_check_modules(AVAHI_CLIENT REQUIRED IMPORTED_TARGET avahi-client)
add_library(quillora_platform_dns_sd STATIC ${CMAKE_CURRENT_LIST_DIR}/dns_sd_avahi.cpp)
target_include_directories(quillora_platform_dns_sd PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillora_platform_dns_sd PUBLIC quillora_options PRIVATE PkgConfig::AVAHI_CLIENT)
