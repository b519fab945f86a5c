// The page's help panel: the editor's keys, the page's own and the PC keyboard's map, shown and
// hidden by its buttons, its link and ESC. It needs nothing of the rest of the page but the
// display, which takes the keyboard back when the panel closes. It runs before page.js (both
// are emscripten's pre-js) and is part of maskpaint.js.
'use strict';

var Module = typeof Module !== 'undefined' ? Module : {};

Module.maskpaintHelp = {
  wire(display) {
    const $ = (id) => document.getElementById(id);
    const panel = $('key-table'), button = $('show-help');
    const show = (on) => {
      panel.hidden = !on;
      button.setAttribute('aria-expanded', String(on));
      if (!on) display.focus();
    };
    button.addEventListener('click', () => show(panel.hidden));
    $('hide-help').addEventListener('click', () => show(false));
    $('help-link').addEventListener('click', (e) => { e.preventDefault(); show(true); });
    window.addEventListener('keydown', (e) => {
      if (e.code === 'Escape' && !panel.hidden) {
        show(false);
        e.stopImmediatePropagation();
        e.preventDefault();
      }
    }, true);
  },
};
