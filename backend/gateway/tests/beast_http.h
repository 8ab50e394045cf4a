// Beast's HTTP header for tests that parse the server's answers.
#pragma once

// GCC, under -fsanitize, sees Beast's response parser read an unset optional
// (a false positive in the library's header).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
