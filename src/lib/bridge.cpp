#include "bridge.h"

#include <stdexcept>

#include "dispatch.h"

namespace quillet::shell {
namespace {

constexpr std::string_view kKeyMark = "__QUILLET_INVOKE_KEY__";
constexpr std::string_view kOsMark = "__QUILLET_OS_NAME__";
constexpr std::string_view kFetchMark = "__QUILLET_FETCH_COMMAND__";

// Injected at document start into the top frame of every page load, before
// the page's own scripts.
//
// Message format, page -> shell: the page side posts one string per call to
// window.webkit.messageHandlers.quillet.postMessage, the JSON text
//   {"cmd": <full command name>, "payload": <arguments object>,
//    "callback": <id>, "error": <id>, "key": <InvokeKey>}
// `callback` and `error` are ids of page callbacks (see transformCallback):
// the shell answers by running exactly one of them.
//
// Shell -> page: the shell evaluates
//   window.__QUILLET_SHELL__.runCallback(<id>, <JSON value>)
// in the page: with the `callback` id and the result to resolve a call, with
// the `error` id and a plain string to reject it, and with a handler's id
// (made by transformCallback(fn, false)) and the event to deliver an event.
//
// Page API (window.__QUILLET_SHELL__, frozen):
//   os                         operating-system name
//   invoke(cmd, args = {})     -> Promise of the result; rejects with the
//                                 shell's plain string
//   transformCallback(fn, once = false) -> id
//   unregisterCallback(id)
//   runCallback(id, value)     used by the shell
//   channelFetchCommand        name of the shell's channel-data fetch command
//
// The key is a constant of this closure. Everything the call path uses is
// captured before the page's scripts run, and the message text is built by
// string concatenation, so no page-defined getter, toJSON or replaced
// built-in ever sees it.
constexpr std::string_view kTemplate = R"JS((function () {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__QUILLET_SHELL__")) return;
  var KEY = "__QUILLET_INVOKE_KEY__";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var isArray = Array.isArray;
  var PromiseCtor = Promise;
  var callbacks = new Map();
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var call = Function.prototype.call.bind(Function.prototype.call);
  var nextId = 1;

  function transformCallback(fn, once) {
    var id = nextId++;
    call(mapSet, callbacks, id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    call(mapDelete, callbacks, id);
  }
  function runCallback(id, value) {
    var entry = call(mapGet, callbacks, id);
    if (!entry) return;
    if (entry.once) call(mapDelete, callbacks, id);
    if (typeof entry.fn === "function") entry.fn(value);
  }
  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof cmd !== "string" || cmd.length === 0) {
        reject("invalid command name");
        return;
      }
      if (args === undefined || args === null) args = {};
      var packed;
      try {
        packed = typeof args === "object" && !isArray(args) ? stringify(args) : undefined;
      } catch (e) {
        reject("invalid arguments for " + cmd + ": " + String(e && e.message || e));
        return;
      }
      if (typeof packed !== "string" || packed.charAt(0) !== "{") {
        reject("invalid arguments for " + cmd + ": expected an object");
        return;
      }
      var ok = 0, fail = 0;
      ok = transformCallback(function (v) { unregisterCallback(fail); resolve(v); }, true);
      fail = transformCallback(function (e) { unregisterCallback(ok); reject(e); }, true);
      post('{"cmd":' + stringify(cmd) + ',"payload":' + packed + ',"callback":' + ok +
           ',"error":' + fail + ',"key":"' + KEY + '"}');
    });
  }
  var api = Object.freeze({
    os: "__QUILLET_OS_NAME__",
    channelFetchCommand: "__QUILLET_FETCH_COMMAND__",
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback
  });
  Object.defineProperty(window, "__QUILLET_SHELL__", {
    value: api, enumerable: false, writable: false, configurable: false
  });
})();
)JS";

void replace_once(std::string& text, std::string_view mark, std::string_view value) {
  auto at = text.find(mark);
  if (at == std::string::npos || text.find(mark, at + mark.size()) != std::string::npos)
    throw std::logic_error("bridge script: placeholder must occur exactly once");
  text.replace(at, mark.size(), value);
}

// Text that may stand between double quotes in the script as it is.
bool plain_js_string(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
  return true;
}

}  // namespace

std::string_view bridge_script_template() { return kTemplate; }

std::string complete_bridge_script(std::string_view key, std::string_view os_name, std::string_view fetch_command) {
  if (key.size() != 20 || !plain_js_string(key) || !plain_js_string(os_name) || !plain_js_string(fetch_command))
    throw std::invalid_argument("bridge script: unusable key, os name or command name");
  std::string script(kTemplate);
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
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("not a JSON object");
  auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string()) return fail("no command name");
  BridgeMessage message;
  message.cmd = cmd->get<std::string>();
  auto payload = json.find("payload");
  if (payload == json.end()) {
    message.payload = nlohmann::json::object();
  } else if (payload->is_object()) {
    message.payload = std::move(*payload);
  } else {
    return fail("arguments are not an object");
  }
  for (auto [name, slot] : {std::pair{"callback", &message.callback}, {"error", &message.error}}) {
    auto id = json.find(name);
    if (id == json.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0 ||
        id->get<std::uint64_t>() > UINT32_MAX)
      return fail("no callback ids");
    *slot = id->get<std::uint32_t>();
  }
  auto key = json.find("key");
  if (key != json.end() && key->is_string()) message.key = key->get<std::string>();
  return message;
}

bool keys_equal(std::string_view expected, std::string_view received) {
  if (expected.size() != received.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ received[i]);
  return diff == 0;
}

std::string callback_script(std::uint32_t callback_id, const nlohmann::json& payload) {
  // Invalid UTF-8 in a string becomes U+FFFD rather than failing the answer.
  return "window.__QUILLET_SHELL__.runCallback(" + std::to_string(callback_id) + "," +
         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace quillet::shell
