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
  function bareInvoke(name, payload, options) {
    const headers = new Headers((options && options.headers) || {});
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

  const MIB = 1 << 20;
  const invoke = window.TaveloHost
    ? function (n, p, o) { return window.TaveloHost.invoke(n, p, o); } : bareInvoke;

  function timed(fn) {
    return (async function () {
      const t0 = performance.now();
      await fn();
      return performance.now() - t0;
    })();
  }

  // One save of `total` bytes in calls of `size`, as the page saves a file:
  // MiB/s of the writes alone.
  async function saveRate(size, total, body) {
    const [id] = await invoke('fs_open', { name: 'bench.bin', dir: null });
    const headers = { headers: { 'x-id': String(id) } };
    const ms = await timed(async function () {
      for (let at = 0; at < total; at += size) await invoke('fs_write', body, headers);
    });
    await invoke('fs_close', { id: id, keep: false });
    return total / MIB / (ms / 1000);
  }

  async function bridge(plan) {
    const result = {};
    if (plan.mem64) {
      // Peak memory for one 64 MiB body: the harness reads it before and after.
      const body = new Uint8Array(64 * MIB);
      await report('/mark', { name: 'before64' });
      await invoke('bootstrap_key', body);
      await report('/mark', { name: 'after64' });
    }
    const big = new Uint8Array(4 * MIB);
    for (let i = 0; i < plan.warmup; i++) await invoke('bootstrap_key');
    const answer = await invoke('bootstrap_key', big);
    if (answer !== '') throw new Error('unexpected answer ' + JSON.stringify(answer));
    const small = [], bigRate = [];
    for (let round = 0; round < plan.rounds; round++) {
      let ms = await timed(async function () { for (let i = 0; i < plan.small; i++) await invoke('bootstrap_key'); });
      small.push(ms / plan.small);
      ms = await timed(async function () { for (let i = 0; i < plan.big; i++) await invoke('bootstrap_key', big); });
      bigRate.push(plan.big * 4 / (ms / 1000));
    }
    result.small_ms = small;
    result.big_mib_s = bigRate;

    // Saving a file: MiB/s for each call size.
    result.fs_write = {};
    for (const mib of plan.fs_write_mib || []) {
      const body = new Uint8Array(mib * MIB);
      for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;
      await saveRate(mib * MIB, mib * MIB, body);  // warm-up
      const rates = [];
      for (let round = 0; round < plan.rounds; round++) rates.push(await saveRate(mib * MIB, plan.fs_write_total * MIB, body));
      result.fs_write[mib] = rates;
    }

    // Scaling: ms per call for each body size, and for calls in flight.
    result.body_ms = {};
    for (const kib of plan.body_kib || []) {
      const body = new Uint8Array(kib * 1024);
      const calls = Math.max(1, Math.min(100, Math.round(16384 / kib)));
      if (kib < 16384) await invoke('bootstrap_key', body);  // warm-up
      const per = [];
      for (let round = 0; round < plan.rounds; round++)
        per.push(await timed(async function () { for (let i = 0; i < calls; i++) await invoke('bootstrap_key', body); }) / calls);
      result.body_ms[kib] = per;
    }
    result.flight_ms = {};
    for (const n of plan.in_flight || []) {
      const per = [];
      const total = Math.max(n, 256);
      for (let round = 0; round < plan.rounds; round++)
        per.push(await timed(async function () {
          for (let done = 0; done < total; done += n) {
            const wave = [];
            for (let i = 0; i < n; i++) wave.push(invoke('bootstrap_key'));
            await Promise.all(wave);
          }
        }) / total);
      result.flight_ms[n] = per;
    }

    if (window.TaveloHost && plan.kv) {
      // The key-value store, each call a real file operation; against the
      // small call above, which touches no file.
      const value = JSON.stringify({ token: 'x'.repeat(200), user: { id: 7, name: 'تافيلو' } });
      const kvSet = [], kvGet = [];
      for (let round = 0; round < plan.rounds; round++) {
        kvSet.push(await timed(async function () {
          for (let i = 0; i < plan.kv; i++) await invoke('kv_set', { key: 'bench', value: value + i });
        }) / plan.kv);
        kvGet.push(await timed(async function () {
          for (let i = 0; i < plan.kv; i++) await invoke('kv_get', { key: 'bench' });
        }) / plan.kv);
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
