#include <gtest/gtest.h>

#include "assets/builder.h"
#include "shell/app_context.h"
#include "shell/service_access.h"

namespace quillet::shell {
namespace {

TEST(ServiceCorsAllowlist, Patterns) {
  // An empty patterns vector means the input must be refused outright.
  struct Case {
    const char* url;
    std::vector<std::string> patterns;
  } cases[] = {
      // The port cannot be named, so it is left out.
      {"http://127.0.0.1:54321", {"http://127.0.0.1/rest/v1/*"}},
      {"https://Project.Example.COM", {"https://project.example.com/rest/v1/*"}},
      {"HTTPS://svc.example.com:8443/", {"https://svc.example.com/rest/v1/*"}},
      {"https://svc.example.com/base//", {"https://svc.example.com/base/rest/v1/*"}},
      // Not a plain service address: no allowance at all.
      {"", {}},
      {"127.0.0.1:54321", {}},
      {"ftp://127.0.0.1", {}},
      {"quillet-app://localhost", {}},
      {"http://", {}},
      {"http://:54321", {}},
      {"http://127.0.0.1:", {}},
      {"http://127.0.0.1:99999", {}},
      {"http://127.0.0.1:5x", {}},
      {"http://user@127.0.0.1", {}},
      {"http://*.example.com", {}},
      {"http://[::1]:54321", {}},
      {"http://127.0.0.1/a*b", {}},
      {"http://127.0.0.1/?x=1", {}},
      {"http://127.0.0.1/#x", {}},
      {"http://127.0.0.1/a b", {}},
  };
  // Streaming the url names the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(service_cors_allowlist(c.url), c.patterns) << c.url;
}

TEST(ServiceAddress, FromTheBuildsServiceFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> address;
  } cases[] = {
      {"the build's address", R"({"url":"https://svc.example.com"})", "https://svc.example.com"},
      {"no file", std::nullopt, std::nullopt},
      {"not JSON", "http://127.0.0.1:54321", std::nullopt},
      {"no url", R"({"address":"http://127.0.0.1:54321"})", std::nullopt},
      {"url not a text", R"({"url":54321})", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh builder per case keeps one case's service file out of the next table.
    assets::TableBuilder builder;
    // The page is always added, so only the service file differs between cases.
    builder.add("/index.html", "<!doctype html>");
    if (c.file) builder.add(std::string(kServiceFile), *c.file);
    auto table = builder.build();
    EXPECT_EQ(service_address(table.table()), c.address) << c.name;
    // Without an address the context's allowlist must be empty; for example, "not JSON" expects an
    // empty vector.
    EXPECT_EQ(build_app_context(table.table(), {}).service_cors_allowlist,
              c.address ? service_cors_allowlist(*c.address) : std::vector<std::string>{})
        << c.name;
  }
}

}  // namespace
}  // namespace quillet::shell
