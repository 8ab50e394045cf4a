// The command bridge between the page and the shell: the page script and the
// native reading of its messages. The message format is documented at the
// top of the script, web/shell/bridge-script.js.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet::shell {

// window.webkit.messageHandlers.<kBridgeHandlerName>.postMessage(...)
inline constexpr std::string_view kBridgeHandlerName = "quillet";
// The page's bridge object; its presence tells the front end it runs in the shell.
inline constexpr std::string_view kBridgeObjectName = "__QUILLET_SHELL__";

// The bridge script with its placeholders, before completion (embedded at
// build time).
std::string_view bridge_script_template();

// Completes the template with the invoke key, the operating-system name and
// the name of the channel-data fetch command. The key must be the 20 Z85
// characters of an InvokeKey.
std::string complete_bridge_script(std::string_view key, std::string_view os_name, std::string_view fetch_command);

// One message from the page, as the bridge script posts it.
struct BridgeMessage {
  std::string cmd;
  nlohmann::json payload;  // always an object
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::optional<std::string> key;  // absent when the message carried none
};

// Reads a posted message; nothing (and `problem` set) for anything that is
// not a message of the bridge script's form.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text, std::string* problem);

// Compares keys without stopping at the first difference.
bool keys_equal(std::string_view expected, std::string_view received);

}  // namespace quillet::shell
