# Documents and files: export and share of generated documents through a platform presenter.
target_sources(quillora_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/native_export/command_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_export/export_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_export/export_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_export/export_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_export/export_receipts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_export/export_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_export/export_tasks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_export/share_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_export/share_wire.cpp
)
