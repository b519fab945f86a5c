// Pictures and video in the page that need nothing of the rest of it: a decoded picture's
// pixels as its file holds them, and the time-lapse of the session. It runs before page.js
// (both are emscripten's pre-js, in this order) and is part of maskpaint.js.
'use strict';

var Module = typeof Module !== 'undefined' ? Module : {};

Module.maskpaintMedia = (function () {
  // The bitmap's bytes as the file holds them. A 2D canvas keeps its pixels premultiplied by
  // alpha, which rounds the colour of a translucent pixel; a WebGL texture read back through
  // a framebuffer keeps them as they are, a tile of the largest texture size at a time. The
  // canvas stands in where WebGL is missing or refuses.
  async function rgbaOf(bitmap) {
    const w = bitmap.width, h = bitmap.height;
    const out = new Uint8Array(w * h * 4);
    const gl = new OffscreenCanvas(1, 1).getContext('webgl', { premultipliedAlpha: false,
                                                               antialias: false });
    if (gl) {
      const max = gl.getParameter(gl.MAX_TEXTURE_SIZE);
      const texture = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      const framebuffer = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      let whole = true;
      for (let y = 0; y < h && whole; y += max) {
        for (let x = 0; x < w && whole; x += max) {
          const tw = Math.min(max, w - x), th = Math.min(max, h - y);
          const tile = tw === w && th === h ? bitmap : await createImageBitmap(
            bitmap, x, y, tw, th, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, tile);
          if (tile !== bitmap) tile.close();
          gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
          whole = gl.checkFramebufferStatus(gl.FRAMEBUFFER) === gl.FRAMEBUFFER_COMPLETE;
          if (!whole) break;
          // The texture's first row is the tile's top row, and readPixels starts there.
          const part = new Uint8Array(tw * th * 4);
          gl.readPixels(0, 0, tw, th, gl.RGBA, gl.UNSIGNED_BYTE, part);
          for (let r = 0; r < th; ++r) {
            out.set(part.subarray(r * tw * 4, (r + 1) * tw * 4), ((y + r) * w + x) * 4);
          }
        }
      }
      gl.deleteFramebuffer(framebuffer);
      gl.deleteTexture(texture);
      if (whole && gl.getError() === gl.NO_ERROR) return out;
    }
    const ctx = new OffscreenCanvas(w, h).getContext('2d', { willReadFrequently: true });
    ctx.drawImage(bitmap, 0, 0);
    return new Uint8Array(ctx.getImageData(0, 0, w, h).data.buffer);
  }

  // The session as a time-lapse, over the page's screen canvas (W x H) and its ways to say
  // something (message, untilInput) and to hand a file to the person (save): shown() is told
  // of every screen shown, make() makes the video.
  function timelapse({ screen, W, H, message, untilInput, save }) {
    // The screens the page has shown since it opened are kept, compressed by the browser: at
    // most one each kKeepMs, and always the one a burst of changes ends on. Past kMaxFrames every
    // other one is let go and then only every other screen is kept, so memory stays bounded
    // whatever the session's length and the frames stay spread evenly over it. The time-lapse
    // plays them at kFps, each kept screen a frame, the last one held, through the browser's own
    // video recording of a canvas, and downloads it (WebM).
    const kMaxFrames = 240, kKeepMs = 200, kFps = 30, kHoldMs = 1500;
    // Enough for the one-pixel dither and the text to stay legible.
    const kBitsPerSecond = 8e6;
    const lapse = { frames: [], step: 1, seen: 0, last: -Infinity, timer: 0, busy: false };
    function lapseShown() {
      if (lapse.timer) return;
      lapse.timer = setTimeout(keepLapseFrame, Math.max(0, lapse.last + kKeepMs - performance.now()));
    }
    function keepLapseFrame() {
      lapse.timer = 0;
      lapse.last = performance.now();
      if (lapse.seen++ % lapse.step !== 0) return;
      const frame = { blob: null };
      lapse.frames.push(frame);
      screen.toBlob((b) => { frame.blob = b; }, 'image/png'); // the screen as it is now
      if (lapse.frames.length > kMaxFrames) {
        lapse.frames = lapse.frames.filter((f, i) => i % 2 === 0);
        lapse.step *= 2;
      }
    }
    async function makeTimelapse() {
      if (lapse.busy) return;
      if (typeof MediaRecorder === 'undefined' || !screen.captureStream) {
        message('This browser cannot record a video of the screen.', untilInput);
        return;
      }
      lapse.busy = true;
      try {
        message('Making the time-lapse…');
        const blobs = lapse.frames.map((f) => f.blob).filter((b) => b !== null);
        blobs.push(await new Promise((resolve) => screen.toBlob(resolve, 'image/png')));
        const c = document.createElement('canvas');
        c.width = W;
        c.height = H;
        const ctx = c.getContext('2d');
        const track = c.captureStream(0).getVideoTracks()[0];
        const type = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm']
          .find((t) => MediaRecorder.isTypeSupported(t));
        const recorder = new MediaRecorder(track ? new MediaStream([track]) : c.captureStream(0),
                                           Object.assign({ videoBitsPerSecond: kBitsPerSecond },
                                                         type ? { mimeType: type } : {}));
        const chunks = [];
        recorder.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
        const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
        const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        recorder.start();
        let bitmap = null;
        for (let i = 0; i < blobs.length; ++i) {
          if (bitmap) bitmap.close();
          bitmap = await createImageBitmap(blobs[i]);
          ctx.drawImage(bitmap, 0, 0);
          track.requestFrame();
          await pause(i === blobs.length - 1 ? kHoldMs : 1000 / kFps);
        }
        // The last screen once more, where the hold ends: a frame is taken only of a canvas drawn
        // since the last one.
        ctx.drawImage(bitmap, 0, 0);
        bitmap.close();
        track.requestFrame();
        await pause(1000 / kFps);
        recorder.stop();
        await stopped;
        save(new Blob(chunks, { type: recorder.mimeType || 'video/webm' }), 'maskpaint-timelapse.webm');
        message('Time-lapse of ' + blobs.length + ' screens saved.', untilInput);
      } catch (e) {
        message('The time-lapse was not made: ' + e.message, untilInput);
      } finally {
        lapse.busy = false;
      }
    }
    return { shown: lapseShown, make: makeTimelapse };
  }

  return { rgbaOf, timelapse };
})();
