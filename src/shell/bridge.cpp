/*
 * Completes the page's bridge script and reads and answers the messages it posts.
 * complete_bridge_script checks the key, OS name and command name, then substitutes each into a
 * placeholder that must occur exactly once. parse_bridge_message turns posted JSON text into a
 * BridgeMessage or reports why it cannot. keys_equal compares invoke keys. callback_script builds
 * the script that delivers a value to a page callback.
 */
#include "bridge.h"

#include <stdexcept>

#include "dispatch.h"

namespace quillet::shell {
namespace {

constexpr std::string_view kKeyMark = "__QUILLET_INVOKE_KEY__";
constexpr std::string_view kOsMark = "__QUILLET_OS_NAME__";
constexpr std::string_view kFetchMark = "__QUILLET_FETCH_COMMAND__";

void replace_once(std::string& text, std::string_view mark, std::string_view value) {
  auto at = text.find(mark);
  // The second search starts past the first match, so a duplicated mark throws just as a missing
  // one does.
  if (at == std::string::npos || text.find(mark, at + mark.size()) != std::string::npos)
    throw std::logic_error("bridge script: placeholder must occur exactly once");
  text.replace(at, mark.size(), value);
}

// Text that may stand between double quotes in the script as it is.
bool plain_js_string(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  return true;
}

}  // namespace

std::string complete_bridge_script(std::string_view key, std::string_view os_name, std::string_view fetch_command) {
  if (key.size() != 20 || !plain_js_string(key) || !plain_js_string(os_name) || !plain_js_string(fetch_command))
    throw std::invalid_argument("bridge script: unusable key, os name or command name");
  std::string script(bridge_script_template());
  replace_once(script, kKeyMark, key);
  replace_once(script, kOsMark, os_name);
  replace_once(script, kFetchMark, fetch_command);
  return script;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text, std::string* problem) {
  auto fail = [&](const char* why) -> std::optional<BridgeMessage> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("not a JSON object");
  auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string()) return fail("no command name");
  BridgeMessage message;
  message.cmd = cmd->get<std::string>();
  auto payload = json.find("payload");
  // A missing payload becomes {}, so handlers always see an object; an array, string or null
  // payload is refused.
  if (payload == json.end()) {
    message.payload = nlohmann::json::object();
  } else if (payload->is_object()) {
    message.payload = std::move(*payload);
  } else {
    return fail("arguments are not an object");
  }
  // Each id must be an unsigned integer from 1 to UINT32_MAX; 0 or 4294967296 fails the message.
  for (auto [name, slot] : {std::pair{"callback", &message.callback}, {"error", &message.error}}) {
    auto id = json.find(name);
    if (id == json.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0 ||
        id->get<std::uint64_t>() > UINT32_MAX)
      return fail("no callback ids");
    *slot = id->get<std::uint32_t>();
  }
  auto key = json.find("key");
  // An absent or non-string key leaves message.key empty, which CommandBridge::receive drops as a
  // key mismatch.
  if (key != json.end() && key->is_string()) message.key = key->get<std::string>();
  return message;
}

bool keys_equal(std::string_view expected, std::string_view received) {
  if (expected.size() != received.size()) return false;
  unsigned char diff = 0;
  // Every byte pair is ORed in, so the loop time does not depend on where the first difference
  // lies; only a length difference returns early.
  for (std::size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ received[i]);
  return diff == 0;
}

// Id 7 with payload {"a":1} gives window.__QUILLET_SHELL__.runCallback(7,{"a":1}); with no
// indentation and non-ASCII left unescaped.
std::string callback_script(std::uint32_t callback_id, const nlohmann::json& payload) {
  // Invalid UTF-8 in a string becomes U+FFFD rather than failing the answer.
  return "window.__QUILLET_SHELL__.runCallback(" + std::to_string(callback_id) + "," +
         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace quillet::shell
