// Injected at document start into every page the shell loads: links that
// would open a new window, or are clicked with Ctrl or Shift held, go to the
// desktop's default handler instead of the web view.
(function () {
  'use strict';
  var shell = window.__QUILLET_SHELL__;
  if (!shell) return;
  var invoke = shell.invoke;
  var OUTWARD = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        anchor = node;
        break;
      }
    }
    if (!anchor) return;
    var target = anchor.getAttribute('target');
    if (target === null) {
      var base = document.querySelector('base[target]');
      target = base ? base.getAttribute('target') : null;
    }
    // SVG links keep their address in an animated string.
    var href = typeof anchor.href === 'string' ? anchor.href : anchor.getAttribute('href');
    if (!href || !(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(href);
    } catch {
      return;
    }
    if (OUTWARD.indexOf(url.protocol) === -1) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.toString() });
  });
})();
