# The front end, built by Vite from frontend/ and embedded into the program as Brotli streams.
# Included by the directory whose library compiles the generated asset table.
find_program(QUILLORA_NPM npm REQUIRED)
set(_fe ${PROJECT_SOURCE_DIR}/frontend)
set(_fe_out ${CMAKE_CURRENT_BINARY_DIR}/frontend-dist)
file(GLOB_RECURSE _fe_sources CONFIGURE_DEPENDS
  ${_fe}/apps/*.html ${_fe}/apps/*.ts ${_fe}/apps/*.tsx ${_fe}/apps/*.css ${_fe}/apps/*.js ${_fe}/apps/*.json
  ${_fe}/packages/*.ts ${_fe}/packages/*.tsx ${_fe}/packages/*.css ${_fe}/packages/*.json ${_fe}/build/*.ts)
# The asset table, in this order.
set(QUILLORA_ASSET_PATHS
  /index.html
  /assets/e-DS9Jpuq8.js
  /assets/a-B1tQqzkG.css
  /capability-probe.js
  /legacy-redirect.js
  /unsupported.html
  /unsupported.css
  /role-build.json
)
set(_fe_outputs)
foreach(p IN LISTS QUILLORA_ASSET_PATHS)
  list(APPEND _fe_outputs ${_fe_out}${p})
endforeach()
# The service origin goes on the command line, so a new value rebuilds the page with it.
add_custom_command(
  OUTPUT ${_fe_outputs}
  COMMAND ${CMAKE_COMMAND} -E env QUILLORA_API_ORIGIN=${QUILLORA_API_ORIGIN} ${_fe}/build.sh ${_fe_out}
  DEPENDS ${_fe_sources} ${_fe}/build.sh ${_fe}/package.json ${_fe}/package-lock.json ${_fe}/tsconfig.json
          ${_fe}/vite.config.ts
  COMMENT "Building the front end"
  VERBATIM)
set(QUILLORA_EMBEDDED_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${QUILLORA_EMBEDDED_ASSETS_CPP}
  COMMAND quillora-asset-embed ${QUILLORA_EMBEDDED_ASSETS_CPP} ${_fe_out} ${QUILLORA_ASSET_PATHS}
  DEPENDS ${_fe_outputs} quillora-asset-embed
  COMMENT "Embedding the front end"
  VERBATIM)
