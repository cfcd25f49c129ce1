// Shell service: links that would open a new browser window go to the system's handler.
(function () {
  'use strict';
  var SCHEMES = ['http://', 'https://', 'mailto:', 'tel:'];

  function onClick(event) {
    for (var el = event.target; el; el = el.parentElement) {
      if (!(el instanceof Element) || !el.matches('a')) {
        continue;
      }
      var href = el.href;
      var external =
        typeof href === 'string' &&
        href !== '' &&
        SCHEMES.some(function (s) {
          return href.indexOf(s) === 0;
        });
      if (external && el.target === '_blank') {
        window.__HOST_INTERNALS__.invoke('plugin:shell|open', { path: href }).catch(function () {});
        event.preventDefault();
      }
      return;
    }
  }

  function install() {
    if (document.body) {
      document.body.addEventListener('click', onClick);
    }
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    install();
  } else {
    window.addEventListener('DOMContentLoaded', install, true);
  }
})();
