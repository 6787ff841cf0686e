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
  const apply = Reflect.apply;
  const rawFetch = window.fetch;
  const HeadersCtor = window.Headers;
  const setHeader = HeadersCtor.prototype.set;
  const forEachHeader = HeadersCtor.prototype.forEach;
  const stringify = JSON.stringify, parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const freeze = Object.freeze;
  const keys = Object.keys;
  const encode = encodeURIComponent;

  // The one place the key goes out. It calls only what was captured above,
  // through Reflect.apply, and the fetch options have no prototype, so no
  // page code runs while the key is in hand.
  function post(route, body, type, extra) {
    const headers = new HeadersCtor();
    for (let i = 0; i < extra.length; i++) apply(setHeader, headers, extra[i]);
    apply(setHeader, headers, ['Content-Type', type]);
    apply(setHeader, headers, ['X-Tavelo-Key', KEY]);
    return apply(rawFetch, window, [BASE + route,
      { __proto__: null, method: 'POST', headers: headers, body: body, cache: 'no-store' }]);
  }

  function send(route, payload, options) {
    return new Promise(function (resolve, reject) {
      const extra = [];
      try {
        const given = options && options.headers;
        if (given instanceof HeadersCtor) {
          apply(forEachHeader, given, [function (v, k) { extra.push([k, v]); }]);
        } else if (given && typeof given === 'object') {
          const ks = keys(given);
          for (let i = 0; i < ks.length; i++) extra.push([String(ks[i]), String(given[ks[i]])]);
        }
        // A header the engine refuses fails here, before anything is sent.
        const probe = new HeadersCtor();
        for (let i = 0; i < extra.length; i++) apply(setHeader, probe, extra[i]);
      } catch (e) { reject('the call\'s headers cannot be sent: ' + (e && e.message || e)); return; }
      let body, type;
      if (payload instanceof ArrayBuffer || isView(payload)) {
        body = payload;
        type = 'application/octet-stream';
      } else {
        try { body = stringify(payload === undefined ? {} : payload); }
        catch (e) { reject('the arguments cannot be sent as JSON: ' + e); return; }
        if (body === undefined) body = 'null';
        type = 'application/json';
      }
      post(route, body, type, extra)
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
      let route;
      try { route = 'cmd/' + encode(String(name)); }
      catch (e) { return Promise.reject('the command name cannot be sent: ' + (e && e.message || e)); }
      return send(route, payload, options);
    },
    fileUrl: function (path) {
      return ASSET + String(path).split('/').map(encode).join('/');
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

  // ---- Dropped files (workaround; see shell/gtk/drop_files.hpp) ----------
  // The engine hands the page a drop of files from another program with no
  // files and an empty URI list. Such a drop is held back here while the
  // host's copy of the files is fetched, then dispatched again with them as
  // real File objects; with none, it goes on with its other data.
  const DataTransferCtor = window.DataTransfer, DragEventCtor = window.DragEvent, FileCtor = window.File;
  const indexOf = Array.prototype.indexOf;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const elementAt = Document.prototype.elementFromPoint;
  function strippedFileDrop(dt) {
    return !!dt && dt.files.length === 0 && indexOf.call(dt.types, 'text/uri-list') >= 0 &&
      dt.getData('text/uri-list') === '';
  }
  function droppedFile(token, index, meta) {
    return post('shell/drop.file', stringify({ token: token, index: index }), 'application/json', [])
      .then(function (r) { return r.status === 200 ? r.arrayBuffer() : null; })
      .then(function (bytes) {
        return bytes && new FileCtor([bytes], meta.name, { type: meta.type, lastModified: meta.lastModified });
      }, function () { return null; });
  }
  // One file after another: the host holds one file's bytes at a time.
  function droppedFiles(drop) {
    const files = [];
    let chain = Promise.resolve();
    if (!drop || !drop.files) return chain.then(function () { return files; });
    drop.files.forEach(function (meta, i) {
      chain = chain.then(function () { return droppedFile(drop.token, i, meta); })
        .then(function (f) { if (f) files.push(f); });
    });
    return chain.then(function () { return files; });
  }
  window.addEventListener('drop', function (e) {
    const dt = e.dataTransfer;
    if (!e.isTrusted || !strippedFileDrop(dt)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    // The drop's data is readable during this event only.
    const strings = [];
    for (let i = 0; i < dt.types.length; i++)
      if (dt.types[i] !== 'Files') strings.push([dt.types[i], dt.getData(dt.types[i])]);
    const init = {
      bubbles: true, cancelable: true, composed: true, clientX: e.clientX, clientY: e.clientY,
      screenX: e.screenX, screenY: e.screenY, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey,
      altKey: e.altKey, metaKey: e.metaKey
    };
    const target = e.target;
    send('shell/drop.files', {}).then(droppedFiles, function () { return []; }).then(function (files) {
      const data = new DataTransferCtor();
      if (files.length) for (let i = 0; i < files.length; i++) data.items.add(files[i]);
      else for (let i = 0; i < strings.length; i++) data.setData(strings[i][0], strings[i][1]);
      init.dataTransfer = data;
      const at = target && target.isConnected ? target : elementAt.call(document, init.clientX, init.clientY);
      dispatch.call(at || document, new DragEventCtor('drop', init));
    });
  }, true);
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
