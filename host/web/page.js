// The page around the program: the canvas (scaled as the window's GPU path does), the
// pointer and the keyboard by position, the function-key row, files in the browser's storage,
// opening and downloading pictures. It runs before the program (emscripten's pre-js) and is
// part of maskpaint.js.
'use strict';

var Module = typeof Module !== 'undefined' ? Module : {};

(function () {
  const W = 1120, H = 750;
  const ROOT = '/maskpaint';
  const $ = (id) => document.getElementById(id);

  // ---- the machine's options from the query string: ?ems=none&cpu=80286&no-mouse ----
  const args = [];
  new URLSearchParams(location.search).forEach((value, name) => {
    args.push(value === '' ? '--' + name : '--' + name + '=' + value);
  });
  Module.arguments = args;

  // ---- the screen ----
  const screen = document.createElement('canvas'); // the machine's 1120 x 750 pixels
  screen.width = W;
  screen.height = H;
  const screenCtx = screen.getContext('2d');
  const scaled = document.createElement('canvas'); // the whole-factor step of the scaling
  let display = null, displayCtx = null;
  let framePtr = 0, frameWaiting = false, drawPending = false, firstWakeOwed = false;
  const stats = { frames: 0, firstFrame: 0, lastFrame: 0, lastKey: 0, instantiated: 0 };
  // The start's steps, for the benchmark (bench/web_bench.mjs): performance marks, once each.
  const mark = (what) => performance.mark('maskpaint ' + what);

  // The display's size in device pixels: the largest that fits its box.
  function fitted() {
    const box = $('screen-box');
    const dpr = window.devicePixelRatio || 1;
    const s = Math.max(0.1, Math.min(box.clientWidth * dpr / W, box.clientHeight * dpr / H));
    return [Math.round(W * s), Math.round(H * s), dpr];
  }

  // The panel view (a phone or a tablet): the program's panel below its canvas, enlarged in
  // pieces laid out to fill the width, so that a colour swatch or a button is large enough for
  // a finger. Each piece shows a rectangle of the screen (data-crop: x y width height) and
  // takes the pointer as the screen does there.
  let crops = [];
  function fitCrops() {
    const dpr = window.devicePixelRatio || 1;
    for (const c of crops) {
      const w = Math.round(c.el.clientWidth * dpr), h = Math.round(c.el.clientHeight * dpr);
      if (w > 0 && (c.el.width !== w || c.el.height !== h)) {
        c.el.width = w;
        c.el.height = h;
      }
    }
  }

  function fit() {
    if (!display) return;
    fitCrops();
    const [w, h, dpr] = fitted();
    if (display.width !== w || display.height !== h) {
      display.width = w;
      display.height = h;
      display.style.width = (w / dpr) + 'px';
      display.style.height = (h / dpr) + 'px';
    }
    // Enlarged, the screen is scaled as the window's GPU path scales it, its stand-in for area
    // coverage: nearest neighbour to the whole factor at or above the display's, then linear
    // filtering down to it, which blends only the display pixels that straddle a screen
    // pixel's edge, so single-pixel dither keeps its rhythm at 1.25x; a whole factor is the
    // plain enlargement. Reduced (a phone), the browser's best smoothing, which keeps more of
    // the picture than a linear blend would.
    const k = w >= W && h >= H ? Math.ceil(Math.max(w / W, h / H) - 1e-9) : 1;
    if (scaled.width !== W * k) {
      scaled.width = W * k;
      scaled.height = H * k;
    }
    // Before the program's first frame the screen is blank, and drawing it would only hold
    // the main thread (a scaled draw is milliseconds in software) while the module starts.
    if (stats.frames > 0) draw();
  }

  function draw() {
    if (!display) return;
    const k = scaled.width / W;
    let from = screen;
    if (k > 1) {
      const c = scaled.getContext('2d');
      c.imageSmoothingEnabled = false;
      c.drawImage(screen, 0, 0, scaled.width, scaled.height);
      from = scaled;
    }
    displayCtx.imageSmoothingEnabled = display.width !== from.width;
    displayCtx.imageSmoothingQuality = display.width < W ? 'high' : 'low';
    displayCtx.drawImage(from, 0, 0, display.width, display.height);
    for (const c of crops) {
      if (c.el.clientWidth === 0) continue; // not shown in this layout
      c.ctx.imageSmoothingEnabled = false;
      c.ctx.drawImage(screen, c.x, c.y, c.w, c.h, 0, 0, c.el.width, c.el.height);
    }
  }

  function onAnimationFrame() {
    drawPending = false;
    if (!frameWaiting) return;
    frameWaiting = false;
    // Put straight from the module's memory, without a copy of the frame of its own (a view
    // made at each frame: a memory that grew has a new buffer).
    const frame = new Uint8ClampedArray(HEAPU8.buffer, framePtr, W * H * 4);
    screenCtx.putImageData(new ImageData(frame, W, H), 0, 0);
    draw();
    stats.frames++;
    lapseShown();
    stats.lastFrame = performance.now();
    if (!stats.firstFrame) {
      stats.firstFrame = stats.lastFrame;
      mark('frame drawn');
      // The host waits for its first frame to be shown before its bookkeeping, and the service
      // worker's copy of the site waits too: a task queued here runs after the rendering that
      // follows this callback. The host is not idle until then.
      firstWakeOwed = true;
      setTimeout(() => {
        mark('frame shown');
        firstWakeOwed = false;
        wakeUp();
        keepSite();
      }, 0);
    }
  }

  Module.maskpaintFrameReady = function (ptr) {
    if (!stats.frames && !frameWaiting) mark('frame handed');
    framePtr = ptr;
    frameWaiting = true;
    if (!drawPending) {
      drawPending = true;
      requestAnimationFrame(onAnimationFrame);
    }
  };

  // ---- sleeping until input ----
  // The host sleeps until input or until a frame is owed (ms); a timer left from a sleep that
  // input ended is dropped, or it would wake a later sleep that owes nothing.
  let wake = null, wakeTimer = 0;
  function wakeUp() {
    clearTimeout(wakeTimer);
    wakeTimer = 0;
    if (wake) {
      const w = wake;
      wake = null;
      w();
    }
  }
  Module.maskpaintWait = function (ms) {
    return new Promise((resolve) => {
      wake = resolve;
      if (ms >= 0) wakeTimer = setTimeout(wakeUp, ms);
    });
  };

  // ---- storage: the DOS directory and the saved state in IndexedDB ----
  let stored = '', syncing = false, again = false;
  function signature() {
    const parts = [];
    const walk = (dir) => {
      for (const name of FS.readdir(dir)) {
        if (name === '.' || name === '..') continue;
        const path = dir + '/' + name;
        const st = FS.stat(path);
        if (FS.isDir(st.mode)) walk(path);
        else parts.push(path + ':' + st.size + ':' + st.mtime.getTime());
      }
    };
    walk(ROOT);
    return parts.join('|');
  }
  function store() {
    reviewMessage('store');
    const now = signature();
    if (now === stored) return;
    if (syncing) { again = true; return; }
    syncing = true;
    FS.syncfs(false, (err) => {
      syncing = false;
      if (err) message('the browser did not keep the files: ' + err, (why) => why === 'kept');
      else { stored = now; reviewMessage('kept'); }
      if (again) { again = false; store(); }
    });
  }
  Module.maskpaintStore = store;
  Module.maskpaintStored = () => !syncing && signature() === stored;

  // ---- messages ----
  // A message stays until another takes its place or until it is no longer true: stale(why) is
  // asked after every store of the files (why 'store') and at every key or press the program
  // gets (why 'input'); a message without one stays.
  let messageStale = null;
  function message(text, stale = null) {
    const m = $('message');
    if (m) m.textContent = text;
    messageStale = stale;
  }
  function reviewMessage(why) {
    if (messageStale && messageStale(why)) message('');
  }
  const untilInput = (why) => why === 'input';
  Module.maskpaintMessage = (text) => message(text);
  Module.maskpaintEnded = function (code) {
    message('maskpaint has ended' + (code >= 0 ? ' (exit code ' + code + ')' : '') +
            '. Press a key or click the screen to start it again.', untilInput);
  };

  // ---- leaving with the picture not saved ----
  // The host says whenever the picture in memory comes to differ from IMAGE.VEL or stops to
  // (the window's title mark); a reload or a closed tab then asks first, as it does while the
  // files are still on their way to the browser's storage.
  let pictureChanged = false;
  Module.maskpaintTitle = function (title, changed) {
    document.title = title;
    pictureChanged = changed !== 0;
  };
  window.addEventListener('beforeunload', (e) => {
    if (pictureChanged || (Module.maskpaintStored && !Module.maskpaintStored())) {
      e.preventDefault();
      e.returnValue = '';
    }
  });

  // ---- input ----
  const preventKeys = new Set(['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10',
    'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Escape', 'Tab', 'Backspace', 'Space',
    'PageUp', 'PageDown', 'Home', 'End', 'Enter']);
  // 0: no key of the program's or the host's; 1: one of them; 2: a rewind key (Alt+Z, Alt+Y),
  // which the page keeps from the browser.
  function sendKey(code, shift, ctrl, caps, alt = false, repeat = false) {
    const ptr = stringToNewUTF8(code);
    const taken = Module._web_key(ptr, shift ? 1 : 0, ctrl ? 1 : 0, caps ? 1 : 0, alt ? 1 : 0,
                                  repeat ? 1 : 0);
    Module._free(ptr);
    if (taken) reviewMessage('input');
    wakeUp();
    return taken;
  }
  function stringToNewUTF8(s) {
    const n = lengthBytesUTF8(s) + 1;
    const p = Module._malloc(n);
    stringToUTF8(s, p, n);
    return p;
  }
  // Where a pointer event on the display or a piece of the panel view is on the screen.
  function toScreen(e, area) {
    const r = area.el.getBoundingClientRect();
    return { x: area.x + Math.floor((e.clientX - r.left) * area.w / r.width),
             y: area.y + Math.floor((e.clientY - r.top) * area.h / r.height) };
  }

  function wire() {
    display = $('display');
    displayCtx = display.getContext('2d');
    crops = [...document.querySelectorAll('canvas[data-crop]')].map((el) => {
      const [x, y, w, h] = el.dataset.crop.split(' ').map(Number);
      return { el, ctx: el.getContext('2d'), x, y, w, h };
    });
    // The display follows its box whenever the box changes size (a turned phone, a message
    // line that wraps), and the window's resize for a new pixel ratio.
    window.addEventListener('resize', fit);
    if (typeof ResizeObserver === 'function') {
      const watch = new ResizeObserver(fit);
      watch.observe($('screen-box'));
      for (const c of crops) watch.observe(c.el);
    }
    fit();
    wirePointer({ el: display, x: 0, y: 0, w: W, h: H });
    for (const c of crops) wirePointer(c);
    window.addEventListener('blur', () => { Module._web_release_buttons(); wakeUp(); });
    window.addEventListener('keydown', (e) => {
      if (e.target instanceof HTMLInputElement || !$('import').hidden) return;
      stats.lastKey = e.timeStamp;
      const taken = sendKey(e.code, e.shiftKey, e.ctrlKey, e.getModifierState('CapsLock'),
                            e.altKey, e.repeat);
      if (taken === 2 || (taken && (preventKeys.has(e.code) || e.ctrlKey))) e.preventDefault();
    });
    // A key pressed with Alt is the host's until it is let go.
    window.addEventListener('keyup', (e) => {
      const ptr = stringToNewUTF8(e.code);
      Module._web_key_up(ptr);
      Module._free(ptr);
    });
    wireKeyButtons();
    wireWheel();
    Module.maskpaintHelp.wire(display);
    wireImport();

    // Files: open by picker or drop, download what the editor saved.
    const picker = $('picker');
    $('open').addEventListener('click', () => picker.click());
    picker.addEventListener('change', () => {
      if (picker.files.length) openFile(picker.files[0]);
      picker.value = '';
    });
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('drop', (e) => {
      e.preventDefault();
      if (e.dataTransfer.files.length) openFile(e.dataTransfer.files[0]);
    });
    $('get-vel').addEventListener('click', () => download('IMAGE.VEL', 'f·10 saves it'));
    $('get-bmp').addEventListener('click', () => download('IMAGE.BMP', 'CTRL+f·10 exports it'));
    $('get-png').addEventListener('click', downloadPng);
    // From the help panel, which makes way for the screen and the message line.
    $('timelapse').addEventListener('click', () => { $('hide-help').click(); makeTimelapse(); });
  }

  // The pointer on the display or a piece of the panel view is the mouse. One pointer is the
  // mouse: a second finger on a touch screen (a pinch, a resting palm) neither presses nor
  // moves it.
  function wirePointer(area) {
    const el = area.el;
    el.addEventListener('contextmenu', (e) => e.preventDefault());
    el.addEventListener('pointerdown', (e) => {
      if (!e.isPrimary || (e.button !== 0 && e.button !== 2)) return;
      el.setPointerCapture(e.pointerId);
      display.focus();
      const p = toScreen(e, area);
      Module._web_button(e.button === 0 ? 0 : 1, 1, p.x, p.y);
      reviewMessage('input');
      wakeUp();
      e.preventDefault();
    });
    el.addEventListener('pointerup', (e) => {
      if (!e.isPrimary || (e.button !== 0 && e.button !== 2)) return;
      const p = toScreen(e, area);
      Module._web_button(e.button === 0 ? 0 : 1, 0, p.x, p.y);
      wakeUp();
    });
    el.addEventListener('pointermove', (e) => {
      if (!e.isPrimary) return;
      const p = toScreen(e, area);
      Module._web_move(p.x, p.y);
      wakeUp();
    });
  }

  // The key buttons: each types its PC-98 key; SHIFT and CTRL are toggles, lit until pressed
  // again, that go with every key button while lit (a phone has no keys to hold), as do SHIFT
  // and CTRL held on a keyboard.
  const toggles = { shift: false, ctrl: false };
  function wireKeyButtons() {
    // The rewind buttons are the host's keys Alt+Z and Alt+Y (with the SHIFT button lit or
    // SHIFT held, ten steps), pressed and let go at once.
    for (const b of document.querySelectorAll('#history button')) {
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', (e) => {
        sendKey(b.dataset.host, e.shiftKey || toggles.shift, false, false, true);
        const ptr = stringToNewUTF8(b.dataset.host);
        Module._web_key_up(ptr);
        Module._free(ptr);
      });
    }
    for (const b of document.querySelectorAll('#keys button')) {
      b.addEventListener('mousedown', (e) => e.preventDefault()); // keep the focus on the screen
      if (b.dataset.toggle) {
        b.addEventListener('click', () => {
          toggles[b.dataset.toggle] = !toggles[b.dataset.toggle];
          b.setAttribute('aria-pressed', String(toggles[b.dataset.toggle]));
        });
      } else {
        b.addEventListener('click', (e) => {
          sendKey(b.dataset.code, e.shiftKey || toggles.shift, e.ctrlKey || toggles.ctrl, false);
        });
      }
    }
  }

  // The wheel over the screen types arrow keys, as in the window: a notch up or down the up or
  // down arrow, with SHIFT (or sideways) the left or right one; the zoom view scrolls. The host
  // picks the arrow and types at most 8 a turn. Browsers give the turn in pixels, lines or
  // pages: a notch is about 100 pixels or 3 lines, and what is left of one is kept.
  function wireWheel() {
    const per = { [0]: 100, [1]: 3, [2]: 1 }; // WheelEvent.deltaMode: pixel, line, page
    let restY = 0, restX = 0;
    display.addEventListener('wheel', (e) => {
      e.preventDefault();
      restY += e.deltaY / per[e.deltaMode];
      restX += e.deltaX / per[e.deltaMode];
      const up = Math.trunc(restY), right = Math.trunc(restX);
      restY -= up;
      restX -= right;
      if (up === 0 && right === 0) return;
      // A notch away from the user (the page's delta below 0) is the up arrow.
      Module._web_wheel(-up, right, e.shiftKey || toggles.shift ? 1 : 0);
      reviewMessage('input');
      wakeUp();
    }, { passive: false });
  }

  // ---- pictures in ----
  // A picture file (IMAGE.VEL) is opened as it is; any other picture is decoded by the
  // browser's own decoders, without colour conversion or premultiplied alpha, and its pixels
  // go through the same code as vel import's with the options of the import panel, which
  // shows the result before it takes the place of IMAGE.VEL.
  let imports = 0; // pictures begun, so that only the last one read goes on
  async function openFile(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const ptr = Module._malloc(Math.max(1, bytes.length));
    HEAPU8.set(bytes, ptr);
    const name = stringToNewUTF8(file.name);
    try {
      if (Module._web_is_picture_file(ptr, bytes.length, name)) {
        let problem = UTF8ToString(Module._web_open(ptr, bytes.length, name, 0));
        if (problem === '' && confirm('Open ' + file.name + '? It takes the place of IMAGE.VEL; ' +
                                      'what was not saved with f·10 is lost.')) {
          problem = UTF8ToString(Module._web_open(ptr, bytes.length, name, 1));
          if (problem === '') message('Opened ' + file.name + '.', untilInput);
          wakeUp();
        }
        if (problem !== '') message(problem);
        return;
      }
      let bitmap;
      try {
        bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none',
                                                 premultiplyAlpha: 'none' });
      } catch (e) {
        message(file.name + ': not a PNG, BMP, JPEG, GIF or WebP picture');
        return;
      }
      // The size is checked before any memory is taken for the pixels.
      const pixels = Module._web_import_pixels(bitmap.width, bitmap.height, ptr, bytes.length);
      if (!pixels) {
        bitmap.close();
        message(file.name + ': ' + UTF8ToString(Module._web_result()));
        return;
      }
      const mine = ++imports;
      const rgba = await Module.maskpaintMedia.rgbaOf(bitmap);
      bitmap.close();
      if (mine !== imports) return; // another picture came while this one was read
      HEAPU8.set(rgba, pixels);
      showImport(file.name);
    } finally {
      Module._free(name);
      Module._free(ptr);
    }
  }

  // The import panel: vel import's options, the picture as it would be, and the question.
  const kDithers = ['none', 'bayer2', 'bayer4', 'bayer8', 'floyd-steinberg', 'atkinson'];
  const kSizings = ['fit', 'fill', 'stretch', 'crop'];
  let importName = '';
  function importOptions() {
    const v = (id) => $(id).value;
    const n = (id, lo, hi, d) => {
      const x = parseInt(v(id), 10);
      return Number.isFinite(x) ? Math.min(hi, Math.max(lo, x)) : d;
    };
    return [kSizings.indexOf(v('import-sizing')), n('import-x', 0, 16384, 0),
            n('import-y', 0, 16384, 0), kDithers.indexOf(v('import-dither')),
            n('import-colours', 2, 16, 16), parseInt(v('import-background').slice(1), 16) || 0];
  }
  function convertImport() {
    const o = importOptions();
    $('import-crop').hidden = o[0] !== 3;
    const problem = UTF8ToString(Module._web_import(...o));
    $('import-problem').textContent = problem === '' ? '' : importName + ': ' + problem;
    $('import-take').disabled = problem !== '';
    const ctx = $('import-preview').getContext('2d');
    if (problem !== '') {
      ctx.clearRect(0, 0, 640, 400);
      return;
    }
    const p = Module._web_preview();
    const img = ctx.createImageData(640, 400);
    img.data.set(HEAPU8.subarray(p, p + 640 * 400 * 4));
    ctx.putImageData(img, 0, 0);
  }
  function showImport(name) {
    importName = name;
    $('import-name').textContent = name;
    $('import-loses').hidden = !pictureChanged;
    $('import').hidden = false;
    convertImport();
  }
  function endImport(take) {
    $('import').hidden = true;
    Module._web_import_end(take ? 1 : 0);
    if (take) message('Imported ' + importName + '.', untilInput);
    wakeUp();
    display.focus();
  }
  function wireImport() {
    for (const id of ['import-sizing', 'import-x', 'import-y', 'import-dither', 'import-colours',
                      'import-background']) {
      $(id).addEventListener('change', convertImport);
    }
    $('import-take').addEventListener('click', () => endImport(true));
    $('import-cancel').addEventListener('click', () => endImport(false));
    // ESC lets the picture go, as Cancel does; keys go nowhere else while the panel is shown.
    window.addEventListener('keydown', (e) => {
      if (e.code === 'Escape' && !$('import').hidden) {
        endImport(false);
        e.preventDefault();
      }
    });
  }

  function dosFile(name) {
    try { return FS.readFile(ROOT + '/dir/' + name); } catch (e) { return null; }
  }
  function readDosFile(name, how) {
    const bytes = dosFile(name);
    if (!bytes) message('There is no ' + name + ' yet: ' + how + '.', () => dosFile(name) !== null);
    return bytes;
  }
  function save(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }
  function download(name, how) {
    const bytes = readDosFile(name, how);
    if (bytes) save(new Blob([bytes], { type: 'application/octet-stream' }), name);
  }
  // The picture as it is on the layers now, saved or not, 640 x 400 at 1:1.
  function downloadPng() {
    const pixels = Module._web_picture_pixels();
    if (!pixels) {
      message('PNG: ' + UTF8ToString(Module._web_result()), untilInput);
      return;
    }
    const c = document.createElement('canvas');
    c.width = 640;
    c.height = 400;
    const ctx = c.getContext('2d');
    const img = ctx.createImageData(640, 400);
    img.data.set(HEAPU8.subarray(pixels, pixels + 640 * 400 * 4));
    ctx.putImageData(img, 0, 0);
    c.toBlob((blob) => save(blob, 'IMAGE.PNG'), 'image/png');
  }

  // ---- the session as a time-lapse (page_media.js) ----
  const lapse = Module.maskpaintMedia.timelapse({ screen, W, H, message, untilInput, save });
  const lapseShown = lapse.shown, makeTimelapse = lapse.make;

  // ---- start: the module, the stored files and the glyph atlas ----
  // index.html has begun the module's compilation and the reading of the stored files
  // (maskpaintEarly) before this script came; the atlas is fetched as soon as it runs. The
  // files go into the file system once the module is instantiated (emscripten runs preRun
  // then), and the program starts when they and the atlas are there.
  // A first visit, with no picture stored, also fetches the sample picture as make-sample wrote
  // it at build time, which the program would otherwise draw before its first frame.
  const early = window.maskpaintEarly || {};
  if (early.module) {
    Module.instantiateWasm = (imports, done) => {
      // Not compiled as it streamed in (a server that gives the module another type than
      // application/wasm): compiled from its bytes, as emscripten would.
      early.module.catch(() => fetch('maskpaint.wasm', { credentials: 'same-origin' })
        .then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes)))
        .then((module) => WebAssembly.instantiate(module, imports))
        .then((instance) => done(instance))
        .catch((e) => abort('the module did not load: ' + e));
      return {};
    };
  }
  let glyphs = null, kept = null, sample = null;
  Module.preInit = Module.preInit || [];
  Module.preInit.push(function () {
    glyphs = fetch('glyphs.bin').then((r) => {
      if (!r.ok) throw new Error('glyphs.bin: ' + r.status);
      return r.arrayBuffer();
    });
    // The files as IDBFS keeps them (their paths, and each one's time stamp, mode and bytes),
    // or null when the database cannot be read so. It stays open for the syncs after.
    const read = () => new Promise((resolve) => {
      IDBFS.getDB(ROOT, (err, db) => {
        if (err) return resolve(null);
        try {
          const t = db.transaction([IDBFS.DB_STORE_NAME], 'readonly');
          const files = t.objectStore(IDBFS.DB_STORE_NAME);
          const paths = files.getAllKeys(), entries = files.getAll();
          t.oncomplete = () => resolve({ paths: paths.result, entries: entries.result });
          t.onabort = () => resolve(null);
        } catch (e) {
          resolve(null);
        }
      });
    });
    // What index.html read is taken when its database is the one IDBFS opens.
    kept = (early.files || Promise.resolve(null)).then((f) => {
      if (!f || f.db.version !== IDBFS.DB_VERSION) {
        if (f) f.db.close();
        return read();
      }
      IDBFS.dbs[ROOT] = IDBFS.dbs[ROOT] || f.db;
      return f.paths ? f : null;
    }).then((k) => {
      mark('storage read');
      return k;
    });
    // Asked for at once, beside the storage's reading; a return visit does not wait for it.
    const built = fetch('sample.vel').then((r) => (r.ok ? r.arrayBuffer() : null))
      .catch(() => null);
    sample = kept.then((k) => (!k || k.paths.includes(ROOT + '/dir/IMAGE.VEL') ? null : built));
  });
  Module.preRun = Module.preRun || [];
  Module.preRun.push(function () {
    stats.instantiated = performance.now();
    mark('instantiated');
    FS.mkdir(ROOT);
    FS.mount(IDBFS, {}, ROOT);
    addRunDependency('maskpaint-storage');
    const loaded = (err) => {
      if (err) message('the browser\'s storage cannot be read: ' + err);
      for (const d of [ROOT + '/dir', ROOT + '/state']) {
        try { FS.mkdir(d); } catch (e) { /* there already */ }
      }
      stored = signature();
      mark('files read');
      removeRunDependency('maskpaint-storage');
    };
    kept.then((k) => {
      // Read ahead, the files are put in place as IDBFS's own reading puts them, in the order
      // of their paths (a directory before what it holds); otherwise IDBFS reads them itself.
      if (!k) return FS.syncfs(true, loaded);
      let problem = null;
      k.paths.forEach((path, i) => IDBFS.storeLocalEntry(path, k.entries[i], (e) => {
        problem = problem || e;
      }));
      loaded(problem);
    });
    addRunDependency('maskpaint-sample');
    sample.then((b) => {
      if (b) FS.writeFile('/sample.vel', new Uint8Array(b));
    }).finally(() => removeRunDependency('maskpaint-sample'));
    addRunDependency('maskpaint-glyphs');
    glyphs.then((b) => {
      FS.writeFile('/glyphs.bin', new Uint8Array(b));
    }).catch((e) => message('the glyph atlas did not load: ' + e.message))
      .finally(() => removeRunDependency('maskpaint-glyphs'));
  });
  Module.onRuntimeInitialized = () => mark('main');
  Module.print = (text) => console.log(text);
  Module.printErr = (text) => console.warn(text);

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();

  // Offline: the service worker keeps the site (sw.js), so that the page starts again without
  // the server and installs as an app (manifest.webmanifest). It is registered once the first
  // frame is shown (or the program could not start): on a first visit its copy of the site
  // would fetch beside the page's own fetches, and on every visit the registration asks the
  // server whether sw.js changed.
  let siteKept = false;
  function keepSite() {
    if (siteKept || !('serviceWorker' in navigator)) return;
    siteKept = true;
    navigator.serviceWorker.register('sw.js').catch((e) => {
      console.warn('the page will not start offline: ' + e.message);
    });
  }
  Module.onAbort = keepSite;

  // For the tests and the benchmark.
  window.maskpaint = {
    screen, stats,
    idle: () => typeof Module._web_waiting === 'function' && Module._web_waiting() === 1 &&
                !frameWaiting && !drawPending && !firstWakeOwed && wake !== null,
    stored: () => Module.maskpaintStored(),
    // The display has taken its box's size: a touch lands where the screen is shown.
    laidOut: () => {
      const [w, h] = fitted();
      const dpr = window.devicePixelRatio || 1;
      return display !== null && display.width === w && display.height === h &&
             crops.every((c) => c.el.clientWidth === 0 ||
                                c.el.width === Math.round(c.el.clientWidth * dpr));
    },
    mouse: () => [Module._web_mouse_x(), Module._web_mouse_y(), Module._web_cursor_shown()],
    message: () => ($('message') ? $('message').textContent : ''),
    text: () => UTF8ToString(Module._web_text()),
    file: dosFile,
    changed: () => pictureChanged,
  };
})();
