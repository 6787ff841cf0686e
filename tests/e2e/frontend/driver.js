// The page side of the e2e driver: reports each page load to the test's
// loopback server and runs the snippets the test sends, one at a time.
(function () {
  'use strict';
  const BASE = 'http://127.0.0.1:47810';
  const client = Math.random().toString(36).slice(2, 10);
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  function post(path, value, keepalive) {
    // text/plain keeps the request simple: no CORS preflight.
    return fetch(BASE + path, {
      method: 'POST', body: JSON.stringify(value), keepalive: !!keepalive,
      headers: { 'Content-Type': 'text/plain' }
    });
  }

  function report(page) {
    return post('/report', {
      page: page, client: client, href: location.href, origin: location.origin,
      bridge: typeof window.TaveloHost, time: performance.timeOrigin + performance.now()
    }, true);
  }

  function describe(e) {
    if (e instanceof Error) return e.name + ': ' + e.message;
    return typeof e === 'string' ? e : JSON.stringify(e);
  }

  async function loop() {
    for (;;) {
      let job;
      try {
        const r = await fetch(BASE + '/next?client=' + client, { cache: 'no-store' });
        if (r.status !== 200) continue;
        job = await r.json();
      } catch (e) {
        await new Promise(function (done) { setTimeout(done, 300); });
        continue;
      }
      let answer;
      try {
        const value = await new AsyncFunction(job.code)();
        answer = { id: job.id, ok: true, value: value === undefined ? null : value };
        JSON.stringify(answer);
      } catch (e) {
        answer = { id: job.id, ok: false, error: describe(e) };
      }
      await post('/result', answer).catch(function () {});
    }
  }

  // What a snippet usually wants from a fetch: status, type and the bytes.
  window.probe = async function (url, init) {
    let r;
    try { r = await fetch(url, init); } catch (e) { return { error: describe(e) }; }
    const bytes = new Uint8Array(await r.arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    const headers = {};
    r.headers.forEach(function (v, k) { headers[k] = v; });
    return { status: r.status, url: r.url, type: r.headers.get('Content-Type'), headers: headers,
             size: bytes.length, b64: btoa(bin) };
  };

  window.taveloDriver = {
    client: client, report: report,
    start: function (page) { report(page); loop(); }
  };
})();
