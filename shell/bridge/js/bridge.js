// Page side of the bridge: defines window.__HOST_INTERNALS__. The shell fills in the
// placeholders before injecting this into the top frame of every page, at document start.
(function () {
  'use strict';
  // Kept in this closure only: other frames never see this script, and the key is what keeps
  // their messages out.
  var KEY = '@INVOKE_KEY@';
  var HANDLER = '@HANDLER_NAME@';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers[HANDLER];
  // Captured now, before any page script can replace them.
  var post = port ? port.postMessage.bind(port) : null;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var callbacks = new Map();
  var nextId = 1;

  function transformCallback(callback, once) {
    var id = nextId++;
    callbacks.set(id, function (data) {
      if (once) {
        callbacks.delete(id);
      }
      if (typeof callback === 'function') {
        return callback(data);
      }
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell to deliver channel messages and events.
  function runCallback(id, data) {
    var callback = callbacks.get(id);
    if (callback) {
      callback(data);
    }
  }

  // Objects that know their wire form (progress channels) serialise through this method.
  function replacer(_key, value) {
    if (value && typeof value === 'object' && typeof value.__HOST_TO_IPC_KEY__ === 'function') {
      return value.__HOST_TO_IPC_KEY__();
    }
    return value;
  }

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      if (!post) {
        reject('the page bridge is not available');
        return;
      }
      var message;
      try {
        message = stringify(
          { key: KEY, cmd: cmd, payload: args === undefined ? {} : args, options: options || null },
          replacer,
        );
      } catch (e) {
        reject(String(e));
        return;
      }
      post(message).then(
        function (reply) {
          var answer = typeof reply === 'string' ? parse(reply) : reply;
          if (answer && Object.prototype.hasOwnProperty.call(answer, 'error')) {
            reject(answer.error);
          } else {
            resolve(answer ? answer.value : null);
          }
        },
        function (error) {
          reject(typeof error === 'string' ? error : String(error && error.message));
        },
      );
    });
  }

  var internals = {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    plugins: {
      path: Object.freeze({ sep: '@PATH_SEP@', delimiter: '@PATH_DELIMITER@' }),
    },
  };
  Object.defineProperty(window, '__HOST_INTERNALS__', {
    value: Object.freeze(internals),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
