// Event service: lets the bridge library drop an event listener's page callback.
(function () {
  'use strict';
  Object.defineProperty(window, '__HOST_EVENT_PLUGIN_INTERNALS__', {
    value: Object.freeze({
      unregisterListener: function (_event, eventId) {
        window.__HOST_INTERNALS__.unregisterCallback(eventId);
      },
    }),
    writable: false,
    configurable: false,
  });
})();
