#include "command_bridge.h"

#include <cstdio>

#include "bridge.h"

namespace quillet::shell {
namespace {

// Page text for a log line: printable ASCII as it is, quotes and backslashes
// escaped, every other byte as \xNN, so no page can start a line of its own
// or send the terminal a control sequence.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace

void CommandBridge::log_to_stderr(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}

CommandBridge::CommandBridge(Shell& shell, std::string invoke_key, Log log)
    : shell_(shell), key_(std::move(invoke_key)), log_(std::move(log)) {}

void CommandBridge::receive(const std::string& webview_label, std::string page_url, const std::string* text) {
  if (!text) {
    log_("command bridge: dropped a message that is not a command");
    return;
  }
  std::string problem;
  auto message = parse_bridge_message(*text, &problem);
  if (!message) {
    log_("command bridge: dropped a message: " + problem);
    return;
  }
  if (!message->key || !keys_equal(key_, *message->key)) {
    // The expected key is a secret and is not written out.
    log_("command bridge: dropped \"" + printable(message->cmd) + "\": invoke key mismatch (received \"" +
         printable(message->key.value_or("")) + "\")");
    return;
  }
  if (!dispatcher_) return;
  Invocation call{message->cmd, std::move(message->payload), webview_label, webview_label, std::move(page_url)};
  // An answer is for the page that asked: once the web view has loaded
  // another page, the callback ids mean nothing there and it is dropped.
  Shell* shell = &shell_;
  std::uint64_t generation = shell_.page_generation(webview_label);
  std::uint32_t ok_id = message->callback, error_id = message->error;
  Reply reply([shell, webview_label, generation, ok_id, error_id](bool ok, nlohmann::json value) {
    std::string script = callback_script(ok ? ok_id : error_id, value);
    shell->run_on_main([shell, webview_label, generation, script = std::move(script)] {
      if (shell->page_generation(webview_label) == generation) shell->eval_script(webview_label, script);
    });
  });
  // A handler that throws fails its call instead of the process.
  try {
    dispatcher_->dispatch(std::move(call), reply);
  } catch (const std::exception& e) {
    reply.reject(e.what());
  }
}

}  // namespace quillet::shell
