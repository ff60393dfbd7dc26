# Writes the bytes of INPUT as the voice plug-in image into the C++ file OUTPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from the built voice plug-in; do not edit.\n#include \"audio/plugin_image.hpp\"\n\nnamespace zz::audio {\nnamespace {\nalignas(16) const unsigned char kImage[${size}] = {\n${bytes}\n};\n}\nstd::span<const unsigned char> voice_plugin_image() { return {kImage, sizeof kImage}; }\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
