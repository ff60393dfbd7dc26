# The polling-rate filter driver is a third party's signed binary that the repository
# cannot carry: a build takes it as an optional input (ZZ_HIDUSBF_IMAGE) with its
# expected SHA-256 digest beside it (ZZ_HIDUSBF_SHA256). Without them the program
# refuses any polling-rate override above the factory rate.
set(ZZ_HIDUSBF_IMAGE "" CACHE FILEPATH "The hidusbf driver image the program carries (optional)")
set(ZZ_HIDUSBF_SHA256 "" CACHE STRING "The expected SHA-256 digest of that image (64 hexadecimal characters)")
set(ZZ_POLLING_DRIVER_CPP "${CMAKE_BINARY_DIR}/generated/polling_driver_image.cpp")
set(_bytes "")
set(_size 0)
if(ZZ_HIDUSBF_IMAGE)
  file(READ "${ZZ_HIDUSBF_IMAGE}" _hex HEX)
  string(LENGTH "${_hex}" _hex_len)
  math(EXPR _size "${_hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZZ_HIDUSBF_IMAGE}")
endif()
string(TOLOWER "${ZZ_HIDUSBF_SHA256}" _digest)
file(WRITE "${ZZ_POLLING_DRIVER_CPP}.tmp"
  "// Generated from the build's configuration; do not edit.\n#include \"input/polling_driver.hpp\"\n\n"
  "namespace zz::input {\nPollingDriverImage carried_polling_driver_image() {\n"
  "    static const char bytes[] = {${_bytes} 0};\n"
  "    return {std::string(bytes, ${_size}), \"${_digest}\"};\n}\n}\n")
configure_file("${ZZ_POLLING_DRIVER_CPP}.tmp" "${ZZ_POLLING_DRIVER_CPP}" COPYONLY)
