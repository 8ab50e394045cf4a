// Beast's HTTP header, for the server and the tests that parse its answers.
#pragma once

// GCC, under -fsanitize, sees Beast's parsers read an unset optional (a
// false positive in the library's header).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
