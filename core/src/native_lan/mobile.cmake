# The mobile platforms' LAN scopes and the Android bridge reply. The desktop build never attaches a
# scope; these are built and tested so that a platform side only has to install its services.
target_sources(quillora_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/android_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/android_scope_wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ios_scope.cpp
)
