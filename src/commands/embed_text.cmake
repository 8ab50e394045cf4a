# cmake -DOUTPUT=<file.cpp> -DINPUTS="name=path;..." -P embed_text.cmake
# Writes `std::string_view <name>()` for each text file, in namespace
# quillet::commands.
set(body "// Generated; do not edit.\n#include <string_view>\nnamespace quillet::commands {\n")
foreach(pair IN LISTS INPUTS)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" text)
  string(FIND "${text}" ")QJS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} contains the raw-string delimiter")
  endif()
  string(APPEND body "std::string_view ${name}() {\n  return R\"QJS(${text})QJS\";\n}\n")
endforeach()
string(APPEND body "}  // namespace quillet::commands\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
