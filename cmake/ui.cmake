# The interface (ui/) is built with Vite into this build folder and embedded into
# the program as Brotli-compressed arrays.
find_program(ZZ_NODE node REQUIRED)
set(ZZ_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(ZZ_UI_DIST "${CMAKE_BINARY_DIR}/ui-dist")
set(ZZ_UI_GENERATED "${CMAKE_BINARY_DIR}/generated/ui_files.cpp")
if(NOT EXISTS "${ZZ_UI_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "ui/node_modules is missing: run ./x setup")
endif()
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated")
file(GLOB_RECURSE ZZ_UI_INPUTS CONFIGURE_DEPENDS "${ZZ_UI_DIR}/src/*" "${ZZ_UI_DIR}/public/*")
list(APPEND ZZ_UI_INPUTS "${ZZ_UI_DIR}/index.html" "${ZZ_UI_DIR}/package.json" "${ZZ_UI_DIR}/package-lock.json"
  "${ZZ_UI_DIR}/vite.config.ts" "${ZZ_UI_DIR}/tsconfig.json")
list(FILTER ZZ_UI_INPUTS EXCLUDE REGEX "\\.test\\.ts$")
add_custom_command(
  OUTPUT "${ZZ_UI_GENERATED}"
  COMMAND "${ZZ_UI_DIR}/node_modules/.bin/tsc" --noEmit -p .
  COMMAND "${ZZ_UI_DIR}/node_modules/.bin/vite" build --logLevel warn --outDir "${ZZ_UI_DIST}" --emptyOutDir
  # The crosshair studio's preview backgrounds are painted, not stored.
  COMMAND "${ZZ_NODE}" "${ZZ_UI_DIR}/scripts/crosshair-previews.mjs" "${ZZ_UI_DIST}"
  COMMAND "${ZZ_NODE}" "${CMAKE_SOURCE_DIR}/cmake/embed_ui.mjs" "${ZZ_UI_DIST}" "${ZZ_UI_GENERATED}"
  WORKING_DIRECTORY "${ZZ_UI_DIR}"
  DEPENDS ${ZZ_UI_INPUTS} "${CMAKE_SOURCE_DIR}/cmake/embed_ui.mjs" "${ZZ_UI_DIR}/scripts/crosshair-previews.mjs"
  COMMENT "Building and embedding the interface"
  VERBATIM)
