// The command bridge, injected at document start into the top frame of every
// page load, before the page's own scripts. The shell fills in its three
// placeholders (the invoke key, the operating-system name and the fetch
// command's name; each occurs once) when it registers the script.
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
(function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__QUILLET_SHELL__')) return;
  var KEY = '__QUILLET_INVOKE_KEY__';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var isArray = Array.isArray;
  var PromiseCtor = Promise;
  var callbacks = new Map();
  var mapGet = Map.prototype.get,
    mapSet = Map.prototype.set,
    mapDelete = Map.prototype.delete;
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
    if (typeof entry.fn === 'function') entry.fn(value);
  }
  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof cmd !== 'string' || cmd.length === 0) {
        reject('invalid command name');
        return;
      }
      if (args === undefined || args === null) args = {};
      var packed;
      try {
        packed = typeof args === 'object' && !isArray(args) ? stringify(args) : undefined;
      } catch (e) {
        reject('invalid arguments for ' + cmd + ': ' + String((e && e.message) || e));
        return;
      }
      if (typeof packed !== 'string' || packed.charAt(0) !== '{') {
        reject('invalid arguments for ' + cmd + ': expected an object');
        return;
      }
      var ok = 0,
        fail = 0;
      ok = transformCallback(function (v) {
        unregisterCallback(fail);
        resolve(v);
      }, true);
      fail = transformCallback(function (e) {
        unregisterCallback(ok);
        reject(e);
      }, true);
      post(
        '{"cmd":' +
          stringify(cmd) +
          ',"payload":' +
          packed +
          ',"callback":' +
          ok +
          ',"error":' +
          fail +
          ',"key":"' +
          KEY +
          '"}',
      );
    });
  }
  var api = Object.freeze({
    os: '__QUILLET_OS_NAME__',
    channelFetchCommand: '__QUILLET_FETCH_COMMAND__',
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
  });
  Object.defineProperty(window, '__QUILLET_SHELL__', {
    value: api,
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
