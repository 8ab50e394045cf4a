// Unpadded base64url (RFC 4648 section 5), the encoding of web push keys and tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::push {

std::string base64url_encode(std::string_view bytes);
// Accepts padded or unpadded input; nullopt on any other character.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace quillet::push
