# URL loading over the libcurl multi interface, one loop thread per process.
add_library(quillora_platform_url_loading STATIC ${CMAKE_CURRENT_LIST_DIR}/url_loading_curl.cpp)
target_include_directories(quillora_platform_url_loading PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillora_platform_url_loading PUBLIC quillora_options Threads::Threads PRIVATE CURL::libcurl)

# Test builds only: the same layer with an extra trusted CA and a loopback connection per request.
if(QUILLORA_TEST_HOOKS)
  add_library(quillora_platform_url_loading_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/url_loading_curl.cpp)
  target_include_directories(quillora_platform_url_loading_testing PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(quillora_platform_url_loading_testing PUBLIC QUILLORA_URL_LOADING_TESTING=1)
  target_link_libraries(quillora_platform_url_loading_testing
    PUBLIC quillora_options Threads::Threads PRIVATE CURL::libcurl)
endif()
