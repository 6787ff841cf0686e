// Measures from inside the page and reports to the benchmark's loopback
// server. The same bytes run in the host and in the bare WebKitGTK window;
// there, with no TaveloHost, a call is the same fetch sent straight to the
// bare window's bridge scheme.
(function () {
  'use strict';
  // Keep in step with PORT in bench/run.py.
  const REPORT = 'http://127.0.0.1:47613';
  const errors = [];
  window.addEventListener('error', function (e) { errors.push(String(e.message)); });

  function report(path, data) {
    // text/plain keeps it a simple request: no preflight to the server.
    return fetch(REPORT + path, {
      method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(data)
    }).then(function (r) { return r.json(); });
  }

  // What the injected bridge does for one call, without the host behind it.
  function bareInvoke(name, payload) {
    const headers = new Headers();
    let body;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      body = payload;
      headers.set('Content-Type', 'application/octet-stream');
    } else {
      body = JSON.stringify(payload === undefined ? {} : payload);
      headers.set('Content-Type', 'application/json');
    }
    headers.set('X-Tavelo-Key', 'bare');
    return fetch('tavelo-ipc://localhost/cmd/' + encodeURIComponent(name),
                 { method: 'POST', headers: headers, body: body, cache: 'no-store' })
      .then(function (r) {
        return r.text().then(function (text) {
          const value = JSON.parse(text);
          if (r.status !== 200) throw value;
          return value;
        });
      });
  }

  async function bridge(plan) {
    const invoke = window.TaveloHost
      ? function (n, p) { return window.TaveloHost.invoke(n, p); } : bareInvoke;
    const body = new Uint8Array(4 << 20);
    for (let i = 0; i < plan.warmup; i++) await invoke('bootstrap_key');
    const answer = await invoke('bootstrap_key', body);
    if (answer !== '') throw new Error('unexpected answer ' + JSON.stringify(answer));
    const small = [], big = [];
    for (let round = 0; round < plan.rounds; round++) {
      let t0 = performance.now();
      for (let i = 0; i < plan.small; i++) await invoke('bootstrap_key');
      small.push((performance.now() - t0) / plan.small);
      t0 = performance.now();
      for (let i = 0; i < plan.big; i++) await invoke('bootstrap_key', body);
      big.push(plan.big * 4 / ((performance.now() - t0) / 1000));
    }
    const result = { small_ms: small, big_mib_s: big };
    if (window.TaveloHost) {
      // The key-value store, each call a real file operation; against the
      // small call above, which touches no file.
      const value = JSON.stringify({ token: 'x'.repeat(200), user: { id: 7, name: 'تافيلو' } });
      const kvSet = [], kvGet = [];
      for (let round = 0; round < plan.rounds; round++) {
        let t0 = performance.now();
        for (let i = 0; i < plan.kv; i++) await invoke('kv_set', { key: 'bench', value: value + i });
        kvSet.push((performance.now() - t0) / plan.kv);
        t0 = performance.now();
        for (let i = 0; i < plan.kv; i++) await invoke('kv_get', { key: 'bench' });
        kvGet.push((performance.now() - t0) / plan.kv);
      }
      if (await invoke('kv_get', { key: 'bench' }) !== value + (plan.kv - 1)) throw new Error('kv round trip');
      result.kv_set_ms = kvSet;
      result.kv_get_ms = kvGet;
    }
    return result;
  }

  window.addEventListener('load', function () {
    const modules = Object.keys(window).filter(function (k) { return k.startsWith('bench_'); }).length;
    report('/loaded', { errors: errors, host: !!window.TaveloHost, modules: modules }).then(function (plan) {
      if (!plan.bridge) return;
      return bridge(plan).then(
        function (r) { return report('/result', r); },
        function (e) { return report('/result', { error: String(e && e.message || e) }); });
    });
  });
})();
