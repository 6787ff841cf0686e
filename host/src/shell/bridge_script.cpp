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
  // The engine's allow-list matches the host whatever the port; only the
  // local origin itself, as the engine gives it to the host with each call,
  // has calls accepted.
  if (window.top !== window || window.TaveloHost || location.origin !== '@LOCAL@') return;
  const KEY = '@KEY@';
  const BASE = '@BRIDGE@://localhost/';
  const ASSET = '@ASSET@';
  // Everything a call uses is taken now, before page code can replace it.
  const apply = Reflect.apply;
  const rawFetch = window.fetch;
  const HeadersCtor = window.Headers;
  const forEachHeader = HeadersCtor.prototype.forEach;
  const PromiseCtor = Promise;
  const then = Promise.prototype.then;
  const ResponseProto = Response.prototype;
  const textOf = ResponseProto.text, bytesOf = ResponseProto.arrayBuffer;
  const getter = function (proto, name) { return Object.getOwnPropertyDescriptor(proto, name).get; };
  const statusOf = getter(ResponseProto, 'status');
  const byteLengthOf = getter(ArrayBuffer.prototype, 'byteLength');
  const stringify = JSON.stringify, parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const freeze = Object.freeze;
  const StringCtor = String;
  const encode = encodeURIComponent;
  const split = String.prototype.split, join = Array.prototype.join, map = Array.prototype.map;
  // Headers of ours that the page's cannot replace.
  const OWN = { __proto__: null, 'content-type': true, 'x-tavelo-key': true };

  function isBuffer(value) {
    if (isView(value)) return true;
    try { apply(byteLengthOf, value, []); return true; } catch (e) { return false; }
  }
  function settle(promise, ok, failed) { return apply(then, promise, [ok, failed]); }

  // The one place the key goes out. fetch reads its options and their
  // headers through their own properties only: both records have no
  // prototype, so no getter, iterator or method of the page's runs while the
  // key is in hand. `extra` holds [name, value] pairs of strings.
  function post(route, body, type, extra) {
    const headers = { __proto__: null };
    for (let i = 0; i < extra.length; i++) headers[extra[i][0]] = extra[i][1];
    headers['content-type'] = type;
    headers['x-tavelo-key'] = KEY;
    return apply(rawFetch, window, [BASE + route,
      { __proto__: null, method: 'POST', headers: headers, body: body, cache: 'no-store' }]);
  }

  // The page's headers in any form fetch takes (a record, pairs, a Headers
  // object), converted by the engine now, without the key anywhere near, and
  // read back as plain pairs.
  function pageHeaders(given) {
    const out = [];
    if (given === undefined || given === null) return out;
    const h = new HeadersCtor(given);
    apply(forEachHeader, h, [function (v, k) { if (!OWN[k]) out[out.length] = [k, v]; }]);
    return out;
  }

  function send(route, payload, options) {
    return new PromiseCtor(function (resolve, reject) {
      let extra;
      try { extra = pageHeaders(options && options.headers); }
      catch (e) { reject('the call\'s headers cannot be sent: ' + (e && e.message || e)); return; }
      let body, type;
      if (isBuffer(payload)) {
        body = payload;
        type = 'application/octet-stream';
      } else {
        try { body = payload === undefined ? '{}' : stringify(payload); }
        catch (e) { reject('the arguments cannot be sent as JSON: ' + e); return; }
        if (body === undefined) body = 'null';
        type = 'application/json';
      }
      settle(post(route, body, type, extra), function (r) {
        return settle(apply(textOf, r, []), function (text) {
          let value;
          try { value = parse(text); } catch (e) { value = text; }
          if (apply(statusOf, r, []) === 200) resolve(value);
          else reject(typeof value === 'string' ? value : stringify(value));
        });
      }, function (e) { reject('the call did not reach the host: ' + (e && e.message || e)); });
    });
  }

  function op(route) { return function () { return send('shell/' + route, { __proto__: null }); }; }
  function setter(route) {
    return function (value) { return send('shell/' + route, { __proto__: null, value: value }); };
  }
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
      try { route = 'cmd/' + encode(StringCtor(name)); }
      catch (e) {
        const text = 'the command name cannot be sent: ' + (e && e.message || e);
        return new PromiseCtor(function (resolve, reject) { reject(text); });
      }
      return send(route, payload, options);
    },
    fileUrl: function (path) {
      return ASSET + apply(join, apply(map, apply(split, StringCtor(path), ['/']), [encode]), ['/']);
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
  replace_all(s, "@LOCAL@", kLocalOrigin);
  return s;
}

}  // namespace tavelo::shell
