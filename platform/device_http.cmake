# The device probe's HTTP client over libcurl.
add_library(quillora_platform_device_http STATIC ${CMAKE_CURRENT_LIST_DIR}/device_http_curl.cpp)
target_include_directories(quillora_platform_device_http PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillora_platform_device_http PUBLIC quillora_options PRIVATE CURL::libcurl)
