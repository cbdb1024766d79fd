// Runs in every engine after the root element. The module bundle needs the language and platform
// features of Safari 15 / Chrome 77; an engine that lacks one of them is led to the fallback page
// instead of showing a blank window. Plain ES5 on purpose: it must parse everywhere.
(function () {
  'use strict';
  var w = window;
  function has(fn) {
    try {
      return !!fn();
    } catch (e) {
      return false;
    }
  }
  var checks = [
    function () { return 'noModule' in document.createElement('script'); },
    function () { return typeof w.Promise === 'function' && typeof w.Promise.allSettled === 'function'; },
    function () { return typeof w.fetch === 'function' && typeof w.AbortController === 'function'; },
    function () { return typeof globalThis === 'object'; },
    function () { return typeof Object.fromEntries === 'function'; },
    function () { return typeof Array.prototype.flatMap === 'function'; },
    function () { return typeof String.prototype.matchAll === 'function'; },
    function () { return typeof w.ResizeObserver === 'function'; },
    function () { return typeof w.Intl === 'object' && typeof w.Intl.PluralRules === 'function'; },
    function () { return w.CSS && w.CSS.supports('display', 'grid') && w.CSS.supports('--rp-probe', '0'); },
    function () { return typeof w.crypto === 'object' && typeof w.crypto.subtle === 'object' && w.crypto.subtle !== null; },
    function () { return typeof w.crypto.randomUUID === 'function'; },
    function () { return typeof w.TextEncoder === 'function'; },
    function () { return typeof w.Intl.DateTimeFormat === 'function'; }
  ];
  for (var i = 0; i < checks.length; i++) {
    if (!has(checks[i])) {
      // The module bundle still runs (it is deferred, not cancelled by the redirect): the flag
      // tells it not to render.
      w.__QUILLORA_UNSUPPORTED__ = true;
      w.location.replace('./unsupported.html');
      return;
    }
  }
})();
