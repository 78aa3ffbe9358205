// The script the shell injects at document start into the top frame of the application's pages.
#include "quarn/desktop/shell/context.hpp"

namespace quarn::desktop::shell {

// invoke() copies the arguments through JSON, so a later change by the page cannot alter what a
// fallback sends. It tries fetch first; only a rejected fetch goes to viaMessage, with the same
// id, so the call is not run twice. A response that arrives but does not parse rejects the call
// without resending. Both ways end in settle(), which unwraps the envelope. For the id, each of 12
// random bytes becomes two hex digits: 10 + 256 is "10a", cut to "0a". That gives 24 digits, and
// the first call appends "-1". The text must not contain the raw string's closing delimiter.
const std::string_view PAGE_API_SCRIPT = R"JS((function () {
  'use strict';
  // Only the application's pages: its origin alone or followed by a path, a query or a fragment.
  if (!/^quarn:\/\/localhost([\/?#]|$)/.test(location.href)) return;
  if (Object.prototype.hasOwnProperty.call(window, '__QUARN_SHELL__')) return;
  var IPC = 'quarn-ipc://localhost/';
  var HANDLER = 'quarnInvoke';
  // Known only to this script in the top frame: the message channel answers no other caller.
  var CALL_KEY = '__QUARN_CALL_KEY__';
  // Taken now, so that nothing a page later puts in their place carries native calls.
  var fetchNative = window.fetch.bind(window);
  var messageHandlers = window.webkit && window.webkit.messageHandlers;
  var channel = messageHandlers ? messageHandlers[HANDLER] : null;
  // Every call gets an id unique in the launch: this page's random part and a count. The
  // native side runs an id once, so a call sent again over the message channel after its
  // request was cut off (the page reloading) is not run a second time.
  var pagePart = Array.prototype.map.call(window.crypto.getRandomValues(new Uint8Array(12)), function (b) {
    return (b + 256).toString(16).slice(1);
  }).join('');
  var calls = 0;

  // The engine hands a download's suggested name to the shell as C text, which a NUL ends: "a\0b.txt"
  // would be offered as "a", without its extension. So a NUL becomes "_", as the engine makes every
  // other character that no file name may hold, before a link's activation reads the name.
  function fixDownloadName(link) {
    var name = link.getAttribute('download');
    if (name !== null && name.indexOf('\0') >= 0) link.setAttribute('download', name.split('\0').join('_'));
  }
  function isLink(node) {
    return node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement;
  }
  // Clicks of the pointer and the keyboard, and click() of a link in the document.
  window.addEventListener('click', function (event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      if (isLink(path[i])) {
        fixDownloadName(path[i]);
        return;
      }
    }
  }, true);
  // click() of a link outside the document, whose event no listener of the window sees.
  var click = HTMLElement.prototype.click;
  HTMLElement.prototype.click = function () {
    if (isLink(this) && !this.isConnected) fixDownloadName(this);
    return click.apply(this, arguments);
  };

  // Every answer is {ok, value}: ok resolves with value, otherwise value is the rejection.
  function settle(answer) {
    if (answer && typeof answer === 'object' && typeof answer.ok === 'boolean') {
      if (answer.ok) return answer.value;
      throw answer.value;
    }
    throw 'the native side sent an answer that is not one';
  }

  function viaMessage(id, name, payload) {
    if (!channel) return Promise.reject('the native command channel is not available');
    // The channel replies with the answer's JSON text.
    return channel.postMessage(JSON.stringify({ cmd: name, args: payload, key: CALL_KEY, id: id })).then(function (text) {
      return JSON.parse(text);
    });
  }

  function invoke(name, args) {
    if (typeof name !== 'string' || name === '') {
      return Promise.reject('a command needs a name');
    }
    var payload;
    try {
      payload = args === undefined ? {} : args;
      if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) {
        return Promise.reject('the arguments of command ' + name + ' must be an object');
      }
      payload = JSON.parse(JSON.stringify(payload));
    } catch (e) {
      return Promise.reject('the arguments of command ' + name + ' cannot be sent: ' + e);
    }
    var id = pagePart + '-' + (++calls);
    var request;
    try {
      request = fetchNative(IPC + encodeURIComponent(name) + '?call=' + id, {
        method: 'POST',
        body: JSON.stringify(payload),
        credentials: 'omit',
        cache: 'no-store'
      });
    } catch (e) {
      request = Promise.reject(e);
    }
    return request.then(function (response) {
      return response.text().then(function (text) { return JSON.parse(text); });
    }, function () {
      return viaMessage(id, name, payload);
    }).then(settle);
  }

  function builtin(module, command) {
    return function (args) { return invoke('plugin:' + module + '|' + command, args); };
  }

  var freeze = Object.freeze;
  var api = freeze({
    app: freeze({}),
    core: freeze({ invoke: invoke }),
    dpi: freeze({}),
    event: freeze({}),
    image: freeze({}),
    menu: freeze({}),
    mocks: freeze({}),
    path: freeze({}),
    tray: freeze({}),
    webview: freeze({
      getAll: builtin('webview', 'get_all_webviews'),
      position: builtin('webview', 'webview_position'),
      size: builtin('webview', 'webview_size')
    }),
    webviewWindow: freeze({}),
    window: freeze({
      title: builtin('window', 'title'),
      innerSize: builtin('window', 'inner_size'),
      outerSize: builtin('window', 'outer_size'),
      innerPosition: builtin('window', 'inner_position'),
      outerPosition: builtin('window', 'outer_position'),
      isMaximized: builtin('window', 'is_maximized'),
      isFullscreen: builtin('window', 'is_fullscreen'),
      isMinimized: builtin('window', 'is_minimized'),
      isFocused: builtin('window', 'is_focused'),
      isVisible: builtin('window', 'is_visible'),
      currentMonitor: builtin('window', 'current_monitor'),
      primaryMonitor: builtin('window', 'primary_monitor'),
      availableMonitors: builtin('window', 'available_monitors'),
      theme: builtin('window', 'theme'),
      scaleFactor: builtin('window', 'scale_factor'),
      toggleMaximize: builtin('window', 'toggle_maximize')
    })
  });
  Object.defineProperty(window, '__QUARN_SHELL__', {
    value: api, writable: false, enumerable: false, configurable: false
  });
})();
)JS";

}  // namespace quarn::desktop::shell
