# getifaddrs / if_nametoindex (glibc).
add_library(quillora_platform_net_interfaces STATIC ${CMAKE_CURRENT_LIST_DIR}/net_interfaces_linux.cpp)
target_include_directories(quillora_platform_net_interfaces PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillora_platform_net_interfaces PUBLIC quillora_options)
