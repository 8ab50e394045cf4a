# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_file.cmake
# Writes a C++ source defining `std::span<const std::uint8_t> SYMBOL()`.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n#include <span>\nnamespace quillet::platform {\nnamespace {\nconst std::uint8_t data[] = {\n${bytes}\n};\n}\nstd::span<const std::uint8_t> ${SYMBOL}() { return data; }\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
