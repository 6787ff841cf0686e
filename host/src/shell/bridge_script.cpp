#include "shell/bridge.hpp"
#include "shell/file_scope.hpp"
#include "shell/origins.hpp"

namespace tavelo::shell {

namespace {
// Runs at document start in the top frame, before the page's scripts. It
// keeps its own references to what it uses, so that later page code cannot
// wrap them and read the call key.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || window.TaveloHost) return;
  const KEY = '@KEY@';
  const BASE = '@BRIDGE@://localhost/';
  const ASSET = '@ASSET@';
  const rawFetch = window.fetch.bind(window);
  const HeadersCtor = window.Headers;
  const setHeader = HeadersCtor.prototype.set;
  const forEachHeader = HeadersCtor.prototype.forEach;
  const stringify = JSON.stringify, parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const freeze = Object.freeze;
  const keys = Object.keys;

  function send(route, payload, options) {
    return new Promise(function (resolve, reject) {
      const headers = new HeadersCtor();
      const extra = options && options.headers;
      try {
        if (extra instanceof HeadersCtor) {
          forEachHeader.call(extra, function (v, k) { setHeader.call(headers, k, v); });
        } else if (extra && typeof extra === 'object') {
          const ks = keys(extra);
          for (let i = 0; i < ks.length; i++) setHeader.call(headers, ks[i], String(extra[ks[i]]));
        }
      } catch (e) { reject('the call\'s headers cannot be sent: ' + (e && e.message || e)); return; }
      let body;
      if (payload instanceof ArrayBuffer || isView(payload)) {
        body = payload;
        setHeader.call(headers, 'Content-Type', 'application/octet-stream');
      } else {
        try { body = stringify(payload === undefined ? {} : payload); }
        catch (e) { reject('the arguments cannot be sent as JSON: ' + e); return; }
        if (body === undefined) body = 'null';
        setHeader.call(headers, 'Content-Type', 'application/json');
      }
      setHeader.call(headers, 'X-Tavelo-Key', KEY);
      rawFetch(BASE + route, { method: 'POST', headers: headers, body: body, cache: 'no-store' })
        .then(function (r) {
          return r.text().then(function (text) {
            let value;
            try { value = parse(text); } catch (e) { value = text; }
            if (r.status === 200) resolve(value);
            else reject(typeof value === 'string' ? value : stringify(value));
          });
        }, function (e) { reject('the call did not reach the host: ' + (e && e.message || e)); });
    });
  }

  function op(route) { return function () { return send('shell/' + route, {}); }; }
  function setter(route) { return function (value) { return send('shell/' + route, { value: value }); }; }
  function refused(group, names) {
    const o = {};
    for (let i = 0; i < names.length; i++) o[names[i]] = op(group + '.' + names[i]);
    return freeze(o);
  }

  const win = freeze({
    hide: op('window.hide'), show: op('window.show'), minimize: op('window.minimize'),
    unminimize: op('window.unminimize'), setFocus: op('window.set_focus'),
    setAlwaysOnTop: setter('window.set_always_on_top'),
    setAlwaysOnBottom: setter('window.set_always_on_bottom'),
    setFullscreen: setter('window.set_fullscreen'), setResizable: setter('window.set_resizable'),
    setSkipTaskbar: setter('window.set_skip_taskbar'), startDragging: op('window.start_dragging'),
    toggleMaximize: op('window.toggle_maximize'),
    isVisible: op('window.is_visible'), isMinimized: op('window.is_minimized'),
    isMaximized: op('window.is_maximized'), isFocused: op('window.is_focused'),
    isAlwaysOnTop: op('window.is_always_on_top'), isResizable: op('window.is_resizable'),
    isFullscreen: op('window.is_fullscreen'), isDecorated: op('window.is_decorated'),
    // Refused by the host: the page does not size, move, title or close windows.
    setSize: op('window.set_size'), setPosition: op('window.set_position'),
    setTitle: op('window.set_title'), close: op('window.close'), create: op('window.create')
  });

  const host = freeze({
    invoke: function (name, payload, options) {
      return send('cmd/' + encodeURIComponent(String(name)), payload, options);
    },
    fileUrl: function (path) {
      return ASSET + String(path).split('/').map(encodeURIComponent).join('/');
    },
    window: win,
    dialog: freeze({ open: function (options) { return send('shell/dialog.open', options || {}); } }),
    autostart: refused('autostart', ['enable', 'disable', 'isEnabled']),
    globalShortcut: refused('global-shortcut', ['register', 'unregister', 'unregisterAll', 'isRegistered']),
    notification: refused('notification', ['sendNotification', 'requestPermission', 'isPermissionGranted'])
  });
  Object.defineProperty(window, 'TaveloHost', { value: host, writable: false, configurable: false, enumerable: false });

  // The drag area: a primary press that moves hands the window to the
  // window manager; a double click toggles maximising. The move starts only
  // once the pointer moves, so that the manager's grab cannot swallow the
  // second click of a double click.
  let armed = false;
  function inDragArea(target) {
    if (!target || !target.closest) return false;
    const area = target.closest('[data-tavelo-drag-region]');
    return !!area && !target.closest('[data-tavelo-drag-region="false"]');
  }
  window.addEventListener('mousedown', function (e) {
    armed = false;
    if (e.button !== 0 || !inDragArea(e.target)) return;
    e.preventDefault();
    if (e.detail === 2) send('shell/window.toggle_maximize', {});
    else armed = true;
  }, true);
  window.addEventListener('mousemove', function (e) {
    if (!armed || !(e.buttons & 1)) return;
    armed = false;
    send('shell/window.start_dragging', {});
  }, true);
  window.addEventListener('mouseup', function () { armed = false; }, true);
})();
)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}
}  // namespace

std::string bridge_script(std::string_view call_key) {
  std::string s(kScript);
  replace_all(s, "@KEY@", call_key);
  replace_all(s, "@BRIDGE@", kBridgeScheme);
  replace_all(s, "@ASSET@", kAssetOrigin);
  return s;
}

}  // namespace tavelo::shell
