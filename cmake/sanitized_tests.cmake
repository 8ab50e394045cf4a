# Test programs built once more, sources and all, under the address and
# undefined-behaviour sanitizers.
#
#   quillet_add_sanitized_tests(<target> PREFIX <ctest prefix>
#     SOURCES <files...> [LIBS <targets...>] [INCLUDES <dirs...>]
#     [DEFINITIONS <defs...>])
#
# A compiler without the sanitizer runtime fails the configure step instead of
# skipping the program: a skipped program would read as a passing one. With
# g++ on Debian the runtime (libasan, libubsan) comes with build-essential.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

function(quillet_add_sanitized_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PREFIX" "SOURCES;LIBS;INCLUDES;DEFINITIONS")
  if(NOT ARG_PREFIX OR NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillet_add_sanitized_tests(${name}): give PREFIX and SOURCES "
                        "(unexpected: ${ARG_UNPARSED_ARGUMENTS})")
  endif()

  set(flags -fsanitize=address,undefined)
  set(CMAKE_REQUIRED_FLAGS "${flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${flags})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" QUILLET_SANITIZER_RUNTIME)
  if(NOT QUILLET_SANITIZER_RUNTIME)
    # Not cached as a failure: the next configure probes again once installed.
    unset(QUILLET_SANITIZER_RUNTIME CACHE)
    message(FATAL_ERROR
      "${CMAKE_CXX_COMPILER} cannot link a program built with ${flags}: the sanitizer "
      "runtime (libasan, libubsan) is missing. Install the packages of "
      "scripts/debian-packages.txt (g++ from build-essential brings it), or configure "
      "with -DQUILLET_TESTS=OFF.")
  endif()

  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(${name} PRIVATE ${flags} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}")
endfunction()
