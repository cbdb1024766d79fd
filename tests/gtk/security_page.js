// Test-only page script of the hostile-page run: it plays page content that has been compromised
// (it runs after the shell's scripts, like the front end) and tries to bend the page bridge: call
// framing, nesting depth, byte answers, the policy of every response, the exact origin, and the
// built-ins the bridge relies on. Each finding goes to the harness.
(function () {
  'use strict';
  var report = function (o) { window.webkit.messageHandlers.quilloraTest.postMessage(JSON.stringify(o)); };
  var reflectApply = Reflect.apply;

  // A navigation that the window should have refused has landed here: say where, and whether
  // strings run as code in this document.
  if (location.host !== 'localhost' || location.pathname !== '/index.html') {
    var evalRuns = false;
    try { evalRuns = (0, eval)('1 + 1') === 2; } catch (e) {}
    report({ type: 'landed', href: location.href.slice(0, 200), contentType: document.contentType,
             bridge: typeof window.__QUILLORA__, evalRuns: evalRuns });
    return;
  }

  var bridge = window.__QUILLORA__;
  var handler = window.webkit.messageHandlers.quilloraIpc;
  var sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  var settle = async function (p) {
    try { return { ok: true, value: await p }; } catch (e) { return { ok: false, value: e }; }
  };
  var brief = function (o) {
    return { ok: o.ok, value: typeof o.value === 'string' ? o.value.slice(0, 120) : o.value };
  };
  var nested = function (depth) {
    var v = [];
    for (var i = 1; i < depth; i++) v = [v];
    return v;
  };
  var hex = function (buffer) {
    return Array.prototype.map.call(new Uint8Array(buffer), function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  };
  var uuid = function () { return crypto.randomUUID(); };

  // Names that differ from a real one by a single character are other names, byte for byte.
  async function framing(key) {
    var names = {
      lineFeed: 'native_file_capabilities\n',
      carriageReturn: 'native_file_capabilities\r',
      nul: 'native_file_capabilities\u0000',
      vaultLineFeed: 'plugin:vault|vault_status\n',
      smuggledArgs: 'plugin:path|basename\n{"path":"/x/y.txt"}\u0000',
      long: 'native_' + 'x'.repeat(65536),
      highSurrogate: 'native_file_capabilities\ud800',
      lowSurrogate: '\udc00native_file_capabilities'
    };
    var out = {};
    for (var k in names) {
      var r = await settle(bridge.invoke(names[k], {}));
      var shown = names[k].replace(/[\ud800-\udfff]/g, '\ufffd');
      out[k] = brief(r);
      out[k].exact = !r.ok && (r.value === 'Command ' + shown + ' not found' ||
                               r.value === 'Command ' + shown + ' not allowed by ACL');
    }
    // Frames the bridge never writes, sent straight to the handler with the real key.
    var raw = async function (text) {
      try { return JSON.parse(await handler.postMessage(text)); } catch (e) { return String(e); }
    };
    out.oldShape = await raw(key + '\nnative_file_capabilities\n{}');
    out.nulInArgs = await raw(key + '\n"native_file_capabilities"\n{}\u0000{"x":1}');
    out.keyless = await raw('\n"plugin:app|name"\n{}');
    out.control = brief(await settle(bridge.invoke('native_file_capabilities', {})));
    return out;
  }

  // Arguments nested past the bound are refused before the native side copies them.
  async function depth(key) {
    var got = [];
    var ch = new bridge.Channel(function (m) { got.push(m.payload === undefined ? null : 'payload'); });
    await bridge.invoke('plugin:event|listen', { event: 'deep', handler: ch });
    var out = {};
    var depths = [511, 512, 513, 100000];
    for (var i = 0; i < depths.length; i++) {
      // The arguments object is one level; its payload holds the rest.
      var r = await settle(bridge.invoke('plugin:event|emit', { event: 'deep', payload: nested(depths[i] - 1) }));
      out['d' + depths[i]] = brief(r);
    }
    var deepText = '['.repeat(99999) + ']'.repeat(99999);
    try {
      out.raw100000 = JSON.parse(await handler.postMessage(key + '\n"plugin:event|emit"\n{"event":"deep","payload":' + deepText + '}'));
    } catch (e) { out.raw100000 = String(e); }
    try {
      out.noArgsCommand = JSON.parse(await handler.postMessage(key + '\n"plugin:app|name"\n' + deepText));
    } catch (e) { out.noArgsCommand = String(e); }
    out.afterwards = brief(await settle(bridge.invoke('plugin:app|name', {})));
    await sleep(300);
    out.delivered = got.length;
    return out;
  }

  // Twenty picked images read at once: every answer's bytes reach the page, each its own.
  async function images() {
    var opId = uuid();
    var begun = await settle(bridge.invoke('native_begin_file_operation', { operationId: opId }));
    if (!begun.ok) return { begun: begun };
    var gen = begun.value.generation;
    var picked = await settle(bridge.invoke('native_pick_images', { operationId: opId, generation: gen }));
    var files = picked.ok && picked.value && picked.value.files;
    if (!files) return { picked: picked };
    var reads = await Promise.all(files.map(function (f) {
      return settle(bridge.invoke('native_read_selected_image', { operationId: opId, generation: gen, ticket: f.ticket }));
    }));
    var matched = 0, errors = [];
    for (var i = 0; i < reads.length; i++) {
      if (!reads[i].ok || !(reads[i].value instanceof ArrayBuffer)) { errors.push(String(reads[i].value)); continue; }
      var digest = hex(await crypto.subtle.digest('SHA-256', reads[i].value));
      if (digest === files[i].sha256 && reads[i].value.byteLength === files[i].byteLength) matched++;
      else errors.push('digest of ' + i);
    }
    // An answer that gave way before its fetch: the bridge says so in its own words. Both calls
    // leave in one task, so the flood is handled before the first answer's fetch can arrive.
    var late = settle(bridge.invoke('__e2e_bytes', { size: 10 }));
    await bridge.invoke('__e2e_flood', {});
    var evicted = brief(await late);
    // A token that is gone (here: never made) is an answer, not a failed load.
    var gone = await fetch('/__quillora_ipc/bytes/' + '0'.repeat(32));
    return { files: files.length, matched: matched, errors: errors, evicted: evicted,
             goneStatus: gone.status, goneCsp: gone.headers.get('content-security-policy') };
  }

  // The policy on every response, and no realm of the app's origin where strings run.
  async function policy() {
    var out = { csp: {} };
    var paths = ['/index.html', '/assets/e-DS9Jpuq8.js', '/assets/a-B1tQqzkG.css', '/capability-probe.js',
                 '/legacy-redirect.js', '/unsupported.html', '/unsupported.css', '/role-build.json'];
    for (var i = 0; i < paths.length; i++) {
      var r = await fetch(paths[i]);
      out.csp[paths[i]] = r.headers.get('content-security-policy');
    }
    var frame = document.createElement('iframe');
    var loaded = new Promise(function (r) { frame.onload = r; });
    frame.src = '/role-build.json';
    document.body.appendChild(frame);
    await Promise.race([loaded, sleep(3000)]);
    var w = frame.contentWindow;
    try { out.frameEval = w.eval('1 + 1') === 2 ? 'ran' : 'other'; } catch (e) { out.frameEval = 'blocked'; }
    try { out.frameFunction = new w.Function('return 7')() === 7 ? 'ran' : 'other'; } catch (e) { out.frameFunction = 'blocked'; }
    try {
      var s = frame.contentDocument.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      frame.contentDocument.documentElement.appendChild(s);
      out.frameInline = w.__inlineRan === true ? 'ran' : 'blocked';
    } catch (e) { out.frameInline = 'error: ' + e; }
    frame.remove();
    return out;
  }

  // Only the host "localhost" exactly as written is the app's; the origin holds at any length.
  async function origin() {
    var out = {};
    var probe = async function (url) {
      try { await fetch(url, { mode: 'no-cors' }); return 'served'; } catch (e) { return 'refused'; }
    };
    out.fetchLocalHost = await probe('quillora://LocalHost/index.html');
    out.fetchTrailingDot = await probe('quillora://localhost./index.html');
    out.fetchExact = await probe('quillora://localhost/index.html');
    history.replaceState(null, '', '/index.html?' + 'q'.repeat(9000));
    out.longUrl = brief(await settle(bridge.invoke('plugin:app|name', {})));
    history.replaceState(null, '', '/index.html');
    return out;
  }

  // Every built-in the bridge uses, replaced after start: calls still say what the page asked,
  // and no replacement sees a reply, a byte token or the bridge's channel table.
  async function globals() {
    var seen;
    var note = function (what) { seen.push(what); };
    var observe = function (name, orig) {
      return function () { note(name); return reflectApply(orig, this, arguments); };
    };
    var cases = [
      ['String', window, 'String', function () { note('String'); return 'plugin:app|version'; }],
      ['JSON.stringify', JSON, 'stringify', function () { note('stringify'); return '"plugin:app|version"'; }],
      ['JSON.parse', JSON, 'parse', function () { note('parse'); return { ok: true, value: 'forged' }; }],
      ['Promise.prototype.then', Promise.prototype, 'then', null],
      ['Map.prototype.get', Map.prototype, 'get', null],
      ['Map.prototype.set', Map.prototype, 'set', null],
      ['Function.prototype.call', Function.prototype, 'call', null],
      ['Function.prototype.apply', Function.prototype, 'apply', null],
      ['Function.prototype.bind', Function.prototype, 'bind', null],
      ['fetch', window, 'fetch', null],
      ['Response.prototype.arrayBuffer', Response.prototype, 'arrayBuffer', null],
      ['Object.prototype.hasOwnProperty', Object.prototype, 'hasOwnProperty', null],
      ['Object.defineProperty', Object, 'defineProperty', null],
      ['postMessage', handler, 'postMessage', null]
    ];
    var out = {};
    for (var i = 0; i < cases.length; i++) {
      var c = cases[i], target = c[1], prop = c[2];
      var had = Object.prototype.hasOwnProperty.call(target, prop);
      var orig = target[prop];
      seen = [];
      target[prop] = c[3] || observe(c[0], orig);
      var result = {};
      try {
        result.name = (await settle(bridge.invoke('plugin:app|name', {}))).value;
        var b = await settle(bridge.invoke('__e2e_bytes', { size: 4099 }));
        result.bytes = b.ok && b.value instanceof ArrayBuffer && b.value.byteLength === 4099;
        var got = [];
        var ch = new bridge.Channel(function (m) { got.push(m.payload); });
        var id = await settle(bridge.invoke('plugin:event|listen', { event: 'hooked', handler: ch }));
        await settle(bridge.invoke('plugin:event|emit', { event: 'hooked', payload: 5 }));
        await sleep(150);
        result.channel = got.length === 1 && got[0] === 5;
        if (id.ok) await settle(bridge.invoke('plugin:event|unlisten', { eventId: id.value }));
      } catch (e) {
        result.error = '' + e;
      }
      if (had) target[prop] = orig; else delete target[prop];
      result.seen = seen;
      out[c[0]] = result;
    }
    // A getter on Object.prototype stands in for members a reply does not have.
    seen = [];
    Object.defineProperty(Object.prototype, 'bytes', { configurable: true, get: function () { note('bytes'); return 'ff'; } });
    var viaGetter = await settle(bridge.invoke('plugin:app|name', {}));
    delete Object.prototype.bytes;
    out['Object.prototype.bytes'] = { name: viaGetter.value, seen: seen };
    return out;
  }

  // Many calls at once: every answer goes to its own call.
  async function concurrency() {
    var t0 = performance.now();
    var calls = [];
    for (var i = 0; i < 10000; i++) calls.push(settle(bridge.invoke(i % 2 ? 'plugin:app|version' : 'plugin:app|name', {})));
    var all = await Promise.all(calls);
    var wrong = 0;
    for (var k = 0; k < all.length; k++)
      if (!all[k].ok || all[k].value !== (k % 2 ? '2.1.1' : 'Quillora School')) wrong++;
    return { calls: all.length, wrong: wrong, ms: performance.now() - t0 };
  }

  // The main frame shows only the app's pages: each of these navigations must leave this page
  // in place (a page that lands reports itself, see above).
  async function navigations() {
    var targets = ['/role-build.json', '/assets/a-B1tQqzkG.css', '/__quillora_ipc/bytes/' + '0'.repeat(32),
                   'quillora://LocalHost/index.html', 'quillora://localhost./index.html'];
    for (var i = 0; i < targets.length; i++) {
      location.href = targets[i];
      await sleep(800);
    }
    return { href: location.href, stillHere: true };
  }

  async function run() {
    var results = {};
    var key = await new Promise(function (r) { window.__e2eKey = r; report({ type: 'need-key' }); });
    var sections = { framing: framing, depth: depth, images: images, policy: policy, origin: origin,
                     globals: globals, concurrency: concurrency };
    for (var name in sections) {
      // Each section on its own: one that throws is reported and the others still run.
      try {
        results[name] = await sections[name](key);
      } catch (e) {
        results[name] = { error: String(e && e.stack || e) };
        results.error = (results.error || '') + name + ': ' + results[name].error + '\n';
      }
    }
    report({ type: 'security-results', results: results });
    report({ type: 'security-done', navigation: await navigations() });
  }
  window.addEventListener('load', function () { setTimeout(run, 50); });
})();
