// Injected at document start into every page the shell loads: the page's
// Notification interface, answered by the shell's notification commands.
// __QUILLET_GRANTED_WITHOUT_ASKING__ is replaced with true or false when the
// shell registers the script: true where the system shows the app's
// notifications without a permission prompt.
(function () {
  'use strict';
  var shell = window.__QUILLET_SHELL__;
  if (!shell) return;
  var invoke = shell.invoke;
  var grantedWithoutAsking = __QUILLET_GRANTED_WITHOUT_ASKING__;
  var permission = 'default';

  function Notification(title, options) {
    var opts = options || {};
    opts.title = title;
    Object.freeze(opts);
    invoke('plugin:notification|notify', { options: opts });
  }

  Notification.requestPermission = function () {
    return invoke('plugin:notification|request_permission').then(function (answer) {
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      return answer;
    });
  };

  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: function () {
      return permission;
    },
    set: function () {
      throw new Error('Readonly property');
    },
  });

  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false,
  });

  // Settled in a microtask right after this script ran.
  Promise.resolve().then(function () {
    if (grantedWithoutAsking) {
      permission = 'granted';
      return;
    }
    return invoke('plugin:notification|is_permission_granted').then(function (granted) {
      permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
    });
  });
})();
