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

# libgcrypt (signature checks, hashes) for both targets; the Windows build links it
# statically together with libgpg-error.
if(ZZ_BACKEND STREQUAL "win32")
  find_path(ZZ_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  find_library(ZZ_GCRYPT_LIB NAMES libgcrypt.a REQUIRED)
  find_library(ZZ_GPG_ERROR_LIB NAMES libgpg-error.a REQUIRED)
  add_library(zz_gcrypt INTERFACE)
  # Only the folder with gcrypt.h itself: the mingw root holds every Windows header too,
  # which the compiler already sees.
  set(ZZ_GCRYPT_STAGING "${CMAKE_BINARY_DIR}/staging-gcrypt")
  file(MAKE_DIRECTORY "${ZZ_GCRYPT_STAGING}")
  foreach(h gcrypt.h gpg-error.h gpgrt.h)
    if(EXISTS "${ZZ_GCRYPT_INCLUDE}/${h}" AND NOT EXISTS "${ZZ_GCRYPT_STAGING}/${h}")
      file(CREATE_LINK "${ZZ_GCRYPT_INCLUDE}/${h}" "${ZZ_GCRYPT_STAGING}/${h}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(zz_gcrypt SYSTEM INTERFACE "${ZZ_GCRYPT_STAGING}")
  target_link_libraries(zz_gcrypt INTERFACE ${ZZ_GCRYPT_LIB} ${ZZ_GPG_ERROR_LIB} ws2_32 advapi32)
else()
  find_path(ZZ_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  find_library(ZZ_GCRYPT_LIB NAMES gcrypt REQUIRED)
  add_library(zz_gcrypt INTERFACE)
  target_include_directories(zz_gcrypt SYSTEM INTERFACE "${ZZ_GCRYPT_INCLUDE}")
  target_link_libraries(zz_gcrypt INTERFACE ${ZZ_GCRYPT_LIB})
  # The HTTP client of the simulated machine.
  find_package(CURL REQUIRED)
endif()

# Brotli decoding for clients that do not take compressed files; Linux only (the
# Windows build serves the stored bytes, which Edge always accepts).
if(NOT ZZ_BACKEND STREQUAL "win32")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZZ_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  # The simulated machine's audio decoder.
  pkg_check_modules(ZZ_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
endif()
