// Test-only page script of the end-to-end harness: runs in the app's own page (after the shell's
// scripts), drives the page bridge as the front end would and reports every check to the harness.
(function () {
  'use strict';
  var report = function (o) { window.webkit.messageHandlers.quilloraTest.postMessage(JSON.stringify(o)); };
  var mode = window.__E2E_MODE__;
  var api = window.__E2E_API__;
  var bridge = window.__QUILLORA__;
  var violations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push({ directive: e.effectiveDirective || e.violatedDirective, uri: e.blockedURI });
  });
  // When the front end first puts content into its root: the 'content' mode reports the frame
  // after that, where 'start' reports the first frame after the load event (which may come first).
  var rootFilled = null;
  var onFilled = null;
  if (mode === 'content') {
    new MutationObserver(function (records, observer) {
      var root = document.getElementById('root');
      if (!root || !root.firstChild) return;
      rootFilled = performance.now();
      observer.disconnect();
      if (onFilled) onFilled();
    }).observe(document, { childList: true, subtree: true });
  }
  var sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  var outcome = function (p) {
    return p.then(function (v) { return { ok: true, value: v }; }, function (e) { return { ok: false, value: e }; });
  };

  async function flagChecks() {
    var d = Object.getOwnPropertyDescriptor(window, '__QUILLORA_SYSTEM_HTTP__');
    var threw = false;
    try { window.__QUILLORA_SYSTEM_HTTP__ = false; } catch (e) { threw = e instanceof TypeError; }
    return { value: window.__QUILLORA_SYSTEM_HTTP__, writable: d && d.writable, enumerable: d && d.enumerable,
             configurable: d && d.configurable, strictAssignThrows: threw };
  }

  async function assetChecks() {
    var out = {};
    var paths = ['/', '/index.html', '/unsupported', '/no/such/page', '/role-build.json', '/assets/e-DS9Jpuq8.js',
                 '/assets/a-B1tQqzkG.css', '/unsupported.css', '/capability-probe.js'];
    for (var i = 0; i < paths.length; i++) {
      var r = await fetch(paths[i]);
      var text = await r.text();
      out[paths[i]] = { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
                        root: text.indexOf('<div id="root"></div>') >= 0,
                        unsupported: text.indexOf('当前浏览器或系统 WebView 版本过低') >= 0, length: text.length,
                        head: text.slice(0, 40) };
    }
    return out;
  }

  async function cspChecks() {
    window.__e2eInlineRan = false;
    var s = document.createElement('script');
    s.textContent = 'window.__e2eInlineRan = true;';
    document.body.appendChild(s);
    var div = document.createElement('div');
    div.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.appendChild(div);
    var style = document.createElement('style');
    style.textContent = '#e2e-styled { width: 123px; }';
    document.head.appendChild(style);
    var styled = document.createElement('div');
    styled.id = 'e2e-styled';
    document.body.appendChild(styled);
    var img = new Image();
    var imgDone = new Promise(function (r) { img.onload = function () { r('load'); }; img.onerror = function () { r('error'); }; });
    img.src = api + '/e2e-probe.png';
    var ext = document.createElement('script');
    var extDone = new Promise(function (r) { ext.onload = function () { r('load'); }; ext.onerror = function () { r('error'); }; });
    ext.src = api + '/e2e-probe.js';
    document.body.appendChild(ext);
    var imgResult = await Promise.race([imgDone, sleep(5000).then(function () { return 'timeout'; })]);
    var extResult = await Promise.race([extDone, sleep(5000).then(function () { return 'timeout'; })]);
    await sleep(100);
    return { inlineScriptRan: window.__e2eInlineRan, inlineStyleColor: getComputedStyle(div).color,
             styleElementWidth: getComputedStyle(styled).width, image: imgResult, externalScript: extResult,
             violations: violations.slice() };
  }

  async function bridgeChecks() {
    var out = {};
    out.appCommand = await outcome(bridge.invoke('native_file_capabilities', {}));
    out.unknownCommand = await outcome(bridge.invoke('native_no_such_command', {}));
    out.appName = await outcome(bridge.invoke('plugin:app|name', {}));
    out.title = await outcome(bridge.invoke('plugin:window|title', {}));
    out.innerSize = await outcome(bridge.invoke('plugin:window|inner_size', {}));
    out.isResizable = await outcome(bridge.invoke('plugin:window|is_resizable', {}));
    out.windowState = {};
    for (const name of ['is_visible', 'is_focused', 'is_minimized', 'is_maximized', 'is_fullscreen',
                        'is_decorated', 'outer_size', 'inner_position', 'outer_position', 'scale_factor'])
      out.windowState[name] = await outcome(bridge.invoke('plugin:window|' + name, {}));
    out.setTitle = await outcome(bridge.invoke('plugin:window|set_title', { value: 'x' }));
    out.dialogConfirm = await outcome(bridge.invoke('plugin:dialog|confirm', { message: 'x' }));
    out.confirmFunction = await outcome(Promise.resolve(window.confirm('x')));
    out.fsRead = await outcome(bridge.invoke('plugin:fs|read_file', { path: '/etc/passwd' }));
    out.foldCall = await outcome(bridge.invoke('plugin:quillora-fold|anything', {}));
    out.badArgs = await outcome(bridge.invoke('plugin:path|basename', { path: 7 }));
    var buf = await outcome(bridge.invoke('__e2e_bytes', { size: 70001 }));
    var u8 = buf.ok && buf.value instanceof ArrayBuffer ? new Uint8Array(buf.value) : null;
    out.bytes = { isArrayBuffer: !!u8, length: u8 ? u8.length : -1,
                  pattern: !!u8 && u8[250] === 250 && u8[70000] === 70000 % 251 };
    // The real image read: begin, pick through the system panel (the harness answers it with a
    // PNG), then read the picked image's bytes.
    var opId = '6f1c2d4e-8a9b-4c3d-9e0f-1a2b3c4d5e6f';
    var begun = await outcome(bridge.invoke('native_begin_file_operation', { operationId: opId }));
    var image = { begun: begun };
    if (begun.ok) {
      var gen = begun.value.generation;
      var picked = await outcome(bridge.invoke('native_pick_images', { operationId: opId, generation: gen }));
      image.picked = picked;
      var files = picked.ok && picked.value && picked.value.files;
      if (files && files.length) {
        var read = await outcome(bridge.invoke('native_read_selected_image',
                                                { operationId: opId, generation: gen, ticket: files[0].ticket }));
        var bytes = read.ok && read.value instanceof ArrayBuffer ? new Uint8Array(read.value) : null;
        image.read = { ok: read.ok, isArrayBuffer: !!bytes, length: bytes ? bytes.length : -1,
                       signature: bytes ? Array.prototype.slice.call(bytes, 0, 4) : null, error: read.ok ? null : read.value };
      }
    }
    out.image = image;
    // A channel: the event component delivers an emitted event to the listener's channel, in order.
    var got = [];
    var ch = new bridge.Channel(function (m) { got.push(m); });
    var id = await outcome(bridge.invoke('plugin:event|listen', { event: 'e2e', handler: ch }));
    await bridge.invoke('plugin:event|emit', { event: 'e2e', payload: 1 });
    await bridge.invoke('plugin:event|emit', { event: 'e2e', payload: 2 });
    await sleep(200);
    out.channel = { listen: id, payloads: got.map(function (m) { return m.payload; }) };
    out.openApi = await outcome(bridge.invoke('plugin:opener|open_url', { url: api + '/help/start' }));
    out.openMailto = await outcome(bridge.invoke('plugin:opener|open_url', { url: 'mailto:office@example.com' }));
    out.openTel = await outcome(bridge.invoke('plugin:opener|open_url', { url: 'tel:+8610000000' }));
    out.openOther = await outcome(bridge.invoke('plugin:opener|open_url', { url: 'https://example.com/' }));
    out.openUserinfo = await outcome(bridge.invoke('plugin:opener|open_url', { url: api + '@example.com/' }));
    return out;
  }

  async function navigationChecks() {
    var link = document.createElement('a');
    link.href = api + '/docs/linked';
    link.textContent = 'docs';
    document.body.appendChild(link);
    link.click();
    await sleep(300);
    var mail = document.createElement('a');
    mail.href = 'mailto:office@example.com';
    mail.target = '_blank';
    document.body.appendChild(mail);
    mail.click();
    await sleep(300);
    try { window.location.href = 'https://example.com/elsewhere'; } catch (e) {}
    await sleep(500);
    var popup = window.open(api + '/docs/popup', '_blank');
    await sleep(300);
    return { origin: window.location.origin, href: window.location.href, popup: popup === null ? null : 'window' };
  }

  async function benchRoundTrip(name, args, n) {
    for (var i = 0; i < n; i++) await bridge.invoke(name, args);
  }

  async function bench() {
    var t0 = performance.now();
    await benchRoundTrip(window.__E2E_BENCH_CMD__ || 'native_file_capabilities', {}, 2200);
    var page_ms = performance.now() - t0;
    var runs = [];
    var size = 20971520;
    for (var k = 0; k < 5; k++) {
      var t = performance.now();
      var b = await bridge.invoke('__e2e_bytes', { size: size });
      runs.push(size / 1e3 / (performance.now() - t));
      var u8 = new Uint8Array(b);
      if (u8.length !== size || u8[size - 1] !== (size - 1) % 251) throw new Error('wrong bytes');
    }
    return { page_ms: page_ms, blob_runs: runs };
  }

  async function run() {
    try {
      if (!bridge) throw new Error('no page bridge in the app page');
      if (mode === 'start' || mode === 'quit' || mode === 'content') {
        var painted = function () {
          requestAnimationFrame(function () {
            // The page's own phases, in ms from its navigation start, for E2E_PHASES.
            var nav = performance.getEntriesByType('navigation')[0] || {};
            report({ type: 'painted', phases: { interactive: nav.domInteractive, dom: nav.domContentLoadedEventEnd,
                                                 load: nav.loadEventStart, rootFilled: rootFilled,
                                                 frame: performance.now() } });
          });
        };
        if (mode === 'content' && rootFilled === null) onFilled = painted;
        else painted();
        return;
      }
      if (mode === 'bench') {
        report({ type: 'done', bench: await bench() });
        return;
      }
      var results = {};
      results.flag = await flagChecks();
      results.assets = await assetChecks();
      results.bridge = await bridgeChecks();
      results.csp = await cspChecks();
      // Signed out (no keyring, no service here), the first screen painted is the sign-in screen.
      var firstScreen = null;
      for (var i = 0; i < 100 && !firstScreen; i++) {
        var root = document.querySelector('[data-screen]');
        if (root) firstScreen = root.getAttribute('data-screen');
        else await sleep(50);
      }
      results.shell = { headline: (document.querySelector('.rp-topbar-title') || {}).textContent || null,
                        screen: firstScreen,
                        theme: document.documentElement.dataset.theme || null };
      results.navigation = await navigationChecks();
      report({ type: 'done', results: results });
    } catch (e) {
      report({ type: 'done', error: String(e && e.stack || e) });
    }
  }
  window.addEventListener('load', function () {
    if (mode === 'start' || mode === 'quit' || mode === 'content') run();
    else setTimeout(run, 50);
  });
})();
