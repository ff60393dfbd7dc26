# Header-only packages live in /usr/include. The Windows build must not see the
# Linux headers there, so it gets a staging folder that links only their own folders.
if(ZZ_BACKEND STREQUAL "win32")
  set(ZZ_STAGING "${CMAKE_BINARY_DIR}/staging-include")
  file(MAKE_DIRECTORY "${ZZ_STAGING}")
  foreach(dir nlohmann boost fmt stb)
    if(EXISTS "/usr/include/${dir}" AND NOT EXISTS "${ZZ_STAGING}/${dir}")
      file(CREATE_LINK "/usr/include/${dir}" "${ZZ_STAGING}/${dir}" SYMBOLIC)
    endif()
  endforeach()
  add_library(zz_third_party INTERFACE)
  target_include_directories(zz_third_party SYSTEM INTERFACE "${ZZ_STAGING}")
else()
  add_library(zz_third_party INTERFACE)
endif()
target_compile_definitions(zz_third_party INTERFACE FMT_HEADER_ONLY=1)

# GoogleTest from Debian's sources, built for the preset's target.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# Brotli decoding for clients that do not take compressed files; Linux only (the
# Windows build serves the stored bytes, which Edge always accepts).
if(NOT ZZ_BACKEND STREQUAL "win32")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZZ_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
endif()
