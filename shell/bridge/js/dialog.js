// Dialog service: the page's alert and confirm become native message boxes.
(function () {
  'use strict';
  window.alert = function (message) {
    window.__HOST_INTERNALS__
      .invoke('plugin:dialog|message', { message: String(message) })
      .catch(function () {});
  };
  window.confirm = function (message) {
    return window.__HOST_INTERNALS__.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();
