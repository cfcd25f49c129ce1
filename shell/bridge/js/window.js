// Window service: elements marked data-host-drag-region move (single click) or maximise
// (double click) the window.
(function () {
  'use strict';
  var ATTR = 'data-host-drag-region';
  var CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
  var CLICKABLE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

  function isClickable(el) {
    if (CLICKABLE_TAGS.indexOf(el.tagName) !== -1) {
      return true;
    }
    if (el.hasAttribute('contenteditable') && el.getAttribute('contenteditable') !== 'false') {
      return true;
    }
    if (el.hasAttribute('tabindex') && el.getAttribute('tabindex') !== '-1') {
      return true;
    }
    var role = el.getAttribute('role');
    return role !== null && CLICKABLE_ROLES.indexOf(role) !== -1;
  }

  // Whether a press whose composed path is `path` starts in a drag region.
  function inDragRegion(path, target) {
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (!(el instanceof HTMLElement)) {
        continue;
      }
      if (!el.hasAttribute(ATTR)) {
        if (isClickable(el)) {
          return false;
        }
        continue;
      }
      var value = el.getAttribute(ATTR);
      if (value === 'false') {
        return false;
      }
      if (value === 'deep') {
        return true;
      }
      if (value === '' || value === 'true') {
        return el === target;
      }
      // Any other value does not mark a region; keep looking outwards.
    }
    return false;
  }

  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) {
      return;
    }
    if (!inDragRegion(event.composedPath(), event.target)) {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    var command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__HOST_INTERNALS__.invoke('plugin:window|' + command).catch(function () {});
  });
})();
