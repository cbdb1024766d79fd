# The "system-http" plugin's own sources, in the plugins library, over the native transport.
set(QUILLORA_SYSTEM_HTTP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire.cpp
)
target_sources(quillora_plugins PRIVATE ${QUILLORA_SYSTEM_HTTP_SOURCES})
target_link_libraries(quillora_plugins PUBLIC quillora_transport)

# Test builds only: the plugin over the loopback-routed transport, for tests and the benchmark.
if(TARGET quillora_transport_testing)
  add_library(quillora_system_http_testing STATIC
    ${QUILLORA_SYSTEM_HTTP_SOURCES} ${PROJECT_SOURCE_DIR}/plugins/system_http_plugin.cpp)
  target_include_directories(quillora_system_http_testing PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(quillora_system_http_testing PUBLIC quillora_shell quillora_transport_testing)
endif()
