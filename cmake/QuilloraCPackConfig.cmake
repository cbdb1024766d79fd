# Read by CPack for each generator: the Debian package alone gets Debian's per-package documents.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_QUILLORA_DEB_DOC_ROOT};/")
endif()
