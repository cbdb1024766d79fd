# The local-network module: LAN sessions, interfaces, the network epoch watcher, DNS-SD discovery,
# manual targets and the capability probe.
target_sources(quillora_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/darwin_dns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/darwin_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_tickets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lan_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lan_interfaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lan_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lan_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/macos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_epoch.cpp
)
target_link_libraries(quillora_core PUBLIC
  quillora_platform_net_interfaces
  quillora_platform_network_store
  quillora_platform_dns_sd
  quillora_platform_device_http
)
