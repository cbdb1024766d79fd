// Runs only in engines without module scripts (nomodule): the front end cannot start there, so
// the fallback page explains what to upgrade.
(function () {
  try {
    window.location.replace('./unsupported.html');
  } catch (e) {
    window.location.href = './unsupported.html';
  }
})();
