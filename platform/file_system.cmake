# POSIX files: directory-relative calls, full sync, exclusive rename (renameat2 RENAME_NOREPLACE).
add_library(quillora_platform_file_system STATIC ${CMAKE_CURRENT_LIST_DIR}/file_system_posix.cpp)
target_include_directories(quillora_platform_file_system PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillora_platform_file_system PUBLIC quillora_options)
