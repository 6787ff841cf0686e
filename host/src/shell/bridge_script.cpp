/*
 * Fills in and returns the script that gives the local origin's top frame its window.TaveloHost
 * object, and builds the two short scripts the host runs to report a drag of files and a drop.
 * Each TaveloHost call is a POST to the bridge scheme carrying the call key, with the page's
 * arguments as JSON or raw bytes. The call resolves with the parsed reply on status 200 and
 * rejects with its text otherwise, while Bridge::route decides what each address may do. The same
 * script turns drag-region presses into window moves or maximise toggles. Through
 * window.__taveloDrops, it also holds a drop back until a file chooser has supplied its files.
 */
#include <nlohmann/json.hpp>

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
  // The engine hands the page a drag of files from another program with no
  // "Files" type and its drop with no files. The host tells this script
  // about each drag before the engine passes it on, so its events list
  // "Files"; on a drop of files, the host has this script open a file
  // chooser of its own, which the host answers with the dropped paths. The
  // drop is held back until those files are in, then dispatched again with
  // them as real File objects, read from disk as the page reads them.
  const DataTransferCtor = window.DataTransfer, DragEventCtor = window.DragEvent;
  const dtProto = DataTransferCtor.prototype;
  const rawTypes = Object.getOwnPropertyDescriptor(dtProto, 'types').get;
  const rawItems = Object.getOwnPropertyDescriptor(dtProto, 'items').get;
  const addItem = DataTransferItemList.prototype.add;
  const setData = dtProto.setData, getData = dtProto.getData;
  const rawFiles = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'files').get;
  const createElement = Document.prototype.createElement;
  const setAttribute = Element.prototype.setAttribute;
  const click = HTMLElement.prototype.click;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const elementAt = Document.prototype.elementFromPoint;
  const indexOf = Array.prototype.indexOf, slice = Array.prototype.slice, push = Array.prototype.push;
  const setTimer = window.setTimeout;
  const marked = new WeakSet(), mark = WeakSet.prototype.add, isMarked = WeakSet.prototype.has;
  let filesDragged = false;  // the host's word on the drag over the window
  let expected = null;       // the drop the host has files for, until its drop event

  Object.defineProperty(dtProto, 'types', { configurable: true, enumerable: true, get: function () {
    const types = apply(rawTypes, this, []);
    if (!apply(isMarked, marked, [this]) || apply(indexOf, types, ['Files']) >= 0) return types;
    const more = apply(slice, types, []);
    apply(push, more, ['Files']);
    return freeze(more);
  }});

  // Dispatches a held drop again, once its files are in.
  function deliver(drop) {
    if (drop.over || !drop.held || !drop.files) return;
    drop.over = true;
    const held = drop.held, data = new DataTransferCtor();
    if (drop.files.length) {
      const items = apply(rawItems, data, []);
      for (let i = 0; i < drop.files.length; i++) apply(addItem, items, [drop.files[i]]);
    } else {
      for (let i = 0; i < held.strings.length; i++) apply(setData, data, held.strings[i]);
    }
    held.init.dataTransfer = data;
    const target = held.target;
    const at = target && target.isConnected ? target : apply(elementAt, document, [held.init.clientX, held.init.clientY]);
    apply(dispatch, at || document, [new DragEventCtor('drop', held.init)]);
  }

  // Called by the host only, run as the user's gesture, so that the chooser opens.
  const drops = freeze({
    drag: function (files) { filesDragged = files === true; },
    drop: function (type, count) {
      expected = null;
      if (typeof count !== 'number' || count < 1) return;
      // A new chooser for every drop: one that picks what it had picked
      // before would report no change.
      const input = apply(createElement, document, ['input']);
      apply(setAttribute, input, ['type', 'file']);
      apply(setAttribute, input, ['multiple', '']);
      apply(setAttribute, input, ['accept', String(type)]);
      const drop = { held: null, files: null, over: false };
      expected = drop;
      apply(listen, input, ['change', function () { drop.files = apply(slice, apply(rawFiles, input, []), []); deliver(drop); }]);
      apply(listen, input, ['cancel', function () { drop.files = []; deliver(drop); }]);
      apply(click, input, []);
    }
  });
  Object.defineProperty(window, '__taveloDrops', { value: drops });

  const dragEvents = ['dragenter', 'dragover', 'dragleave', 'drop'];
  for (let i = 0; i < dragEvents.length; i++) {
    window.addEventListener(dragEvents[i], function (e) {
      if (e.isTrusted && filesDragged && e.dataTransfer) apply(mark, marked, [e.dataTransfer]);
    }, true);
  }
  window.addEventListener('drop', function (e) {
    if (!e.isTrusted) return;
    const drop = expected;
    expected = null;
    filesDragged = false;
    if (!drop) return;  // no files from the host: the drop goes on as it is
    e.preventDefault();
    e.stopImmediatePropagation();
    // The drop's data is readable during this event only.
    const dt = e.dataTransfer, types = dt ? apply(rawTypes, dt, []) : [], strings = [];
    for (let i = 0; i < types.length; i++)
      if (types[i] !== 'Files') apply(push, strings, [[types[i], apply(getData, dt, [types[i]])]]);
    drop.held = {
      target: e.target, strings: strings,
      init: {
        bubbles: true, cancelable: true, composed: true, clientX: e.clientX, clientY: e.clientY,
        screenX: e.screenX, screenY: e.screenY, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey,
        altKey: e.altKey, metaKey: e.metaKey
      }
    };
    deliver(drop);
    // The host answers the chooser at once; should that ever fail, the
    // drop still reaches the page, with no files.
    apply(setTimer, window, [function () { if (!drop.files) { drop.files = []; deliver(drop); } }, 10000]);
  }, true);
})();
)JS";

// Replaces every occurrence; each next search starts after the inserted text, so that text is
// never searched again by this call. With "@KEY@" found at 100 and replaced by a 48-character key,
// the search resumes at 148.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}
}  // namespace

// Sets the script's filesDragged flag. While it is true, the capturing drag listeners mark each
// trusted event's DataTransfer, and the patched types getter then adds "Files" to the list the
// page sees. A trusted drop clears the flag again.
std::string drag_notice_script(bool carries_files) {
  // The `window.__taveloDrops &&` guard makes the notice do nothing in a page where the bridge
  // script returned early, before defining that object.
  return std::string("window.__taveloDrops && __taveloDrops.drag(") + (carries_files ? "true" : "false") + ");";
}

// Tells the script that a drop of `count` files is coming: it makes a fresh multi-select file
// input accepting chooser_type and clicks it, for the host to answer with the dropped paths. The
// trusted drop event is stopped and held, then dispatched again with the chosen files. When the
// chooser is cancelled, or gives nothing within 10 seconds, it is dispatched with its string data
// only. A count below 1 only clears any expected drop.
std::string drop_notice_script(std::string_view chooser_type, std::size_t count) {
  return "window.__taveloDrops && __taveloDrops.drop(" + nlohmann::json(chooser_type).dump() + ", " +
         std::to_string(count) + ");";
}

// Copies the template and fills its four placeholders, each replace_all scanning the whole text.
// The key lands between single quotes in the script, so it must hold no quote, backslash or line
// break; make_call_key's hex text holds none.
std::string bridge_script(std::string_view call_key) {
  // The script's send builds the body from the arguments: ArrayBuffers and typed views go as
  // application/octet-stream, and anything else goes through JSON.stringify as application/json.
  // An undefined payload is sent as {}, and a value stringify cannot write, such as a function, as
  // null. A 200 reply resolves with its body parsed as JSON, or its raw text when that fails; any
  // other status rejects with a string.
  std::string s(kScript);
  // Only post reads the key, setting it as x-tavelo-key after the page's own headers. pageHeaders
  // already drops any page header of that name or content-type, so neither can be replaced;
  // Bridge::has_call_key checks the key.
  replace_all(s, "@KEY@", call_key);
  // BASE becomes "<scheme>://localhost/". Calls go to BASE plus "cmd/" and the percent-encoded
  // command name, which route decodes, or "shell/" and a shell name. The autostart,
  // global-shortcut and notification entries post shell names that route refuses. window.set_size,
  // set_position, set_title, close and create find no entry in window_call's table.
  replace_all(s, "@BRIDGE@", kBridgeScheme);
  // ASSET prefixes fileUrl, which encodes each '/'-separated segment: "/a b/c" splits into "", "a
  // b" and "c", giving ASSET + "/a%20b/c".
  replace_all(s, "@ASSET@", kAssetOrigin);
  // The script returns at once unless location.origin equals this text exactly, it runs in the top
  // frame, and TaveloHost is not yet defined.
  replace_all(s, "@LOCAL@", kLocalOrigin);
  return s;
}

}  // namespace tavelo::shell
