// The clip editor view: what openEditor shows, the zoom preview (factor, the render's camera,
// transform, badge, ring) on a real video served by the media listener, the controls and the
// export jobs from start to result.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeBrowser, useHydrated, isHidden, SMALL, LARGE } from './harness.mjs';

let dir, clip6, clip4;
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'tavrino-editor-'));
  const make = (name, seconds) => {
    const file = join(dir, name);
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'testsrc2=size=640x360:rate=30', '-t', String(seconds), '-c:v', 'libx264', '-preset', 'ultrafast',
      '-pix_fmt', 'yuv420p', '-movflags', '+faststart', file]);
    return file;
  };
  clip6 = make('six.mp4', 6);
  clip4 = make('four.mp4', 4);
});
after(async () => {
  await closeBrowser();
  rmSync(dir, { recursive: true, force: true });
});

const PATH = '/home/ana/Videos/Tavrino/demo.mp4';
const CLICK = { t_ms: 2000, nx: 0.6, ny: 0.55, button: 'left' };
const EVENTS = { windows: [[1820, 3650]], clicks: [CLICK] };
const info = (over = {}) => ({ path: PATH, name: 'demo.mp4', width: 640, height: 360, duration_sec: 6,
  has_events: true, preview_events: EVENTS, fps: 30, ...over });

// A hydrated page showing the editor on `clip` (the six-second one unless told).
async function useEditor(over, fn, { lang = 'en', clip, viewport } = {}) {
  await useHydrated({ lang }, 'library', async (p) => {
    const i = info(over);
    p.serveMedia(i.path, clip || clip6);
    await p.openEditor(i);
    await p.clearSent();
    await fn(p);
  }, viewport ? { viewport } : {});
}

const video = (p) => p.$('#ed-video');
const waitLoaded = (p) => p.page.waitForFunction(() => document.getElementById('ed-video').readyState >= 2);

// Seeks the paused video and resolves once the page has drawn the frame for the new time.
async function seekTo(p, sec) {
  await waitLoaded(p);
  await video(p).evaluate((v, s) => new Promise((resolve) => {
    v.addEventListener('seeked', () => requestAnimationFrame(() => resolve()), { once: true });
    v.currentTime = s;
  }), sec);
}

const cam = (p, tMs) => p.page.evaluate((t) => window.__tavrinoEditor.renderCameraAt(t), tMs);
const factor = (p, tMs) => p.page.evaluate((t) => window.__tavrinoEditor.previewZoomFactor(t), tMs);
const statusText = (p) => p.content('#ed-status');
const close = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg}: ${a} vs ${b}`);

test('openEditor fills label, trim fields, status, Smart Zoom, preview switch and markers', async () => {
  const cases = [
    { name: 'with events', over: { preview_events: { windows: [[1320, 3150]], clicks: [{ t_ms: 1500, nx: 0.1, ny: 0.1 }, { t_ms: 9000, nx: 0.5, ny: 0.5 }] } },
      status: '', zoomDisabled: false, preview: 'true', markers: [25, 100] },
    { name: 'events flag without events', over: { preview_events: null },
      status: 'This recording has no mouse click log for Smart Zoom.', zoomDisabled: true, preview: 'false', markers: [] },
    { name: 'events without the flag', over: { has_events: false },
      status: 'This recording has no mouse click log for Smart Zoom.', zoomDisabled: true, preview: 'false', markers: [100 / 3] },
  ];
  for (const c of cases) {
    await useEditor(c.over, async (p) => {
      assert.equal(await isHidden(p.page, '#editor'), false, c.name);
      for (const sel of ['#tabs', '#pane-library', '#dock']) assert.equal(await isHidden(p.page, sel), true, `${c.name}: ${sel} hidden`);
      assert.equal(await p.content('#editor-file'), 'demo.mp4 · 640×360 · 6.0s', c.name);
      assert.equal(await p.$('#ed-in').inputValue(), '0');
      assert.equal(await p.$('#ed-out').inputValue(), '6.0');
      assert.equal(await statusText(p), c.status, c.name);
      assert.equal(await p.$('#ed-zoom').isDisabled(), c.zoomDisabled, c.name);
      assert.equal(await p.$('#ed-preview').getAttribute('aria-checked'), c.preview, c.name);
      assert.equal(await p.$('#ed-rings').getAttribute('aria-checked'), 'true');
      assert.equal(await p.$('#zoom-165').getAttribute('aria-pressed'), 'true');
      const markers = await p.$('.ed-marker').evaluateAll((els) => els.map((m) => parseFloat(m.style.left)));
      assert.equal(markers.length, c.markers.length, c.name);
      markers.forEach((left, i) => close(left, c.markers[i], 1e-3, `${c.name} marker ${i}`));
      assert.equal(await p.content('#ed-time'), '00:00.0 / 00:06.0');
      assert.equal(await isHidden(p.page, '#ed-cancel'), true);
    });
  }
});

test('zoom factor over time: ramps, short windows, overlapping windows, preview off', async () => {
  // Each instant with the eased share of the factor it must show: 1 + share × (scale − 1).
  const cases = [
    { windows: [[1820, 3650]], at: [[1819, 0], [1820, 0], [1940, 0.5], [2060, 1], [2700, 1], [3270, 1], [3460, 0.5], [3650, 0], [3651, 0]] },
    // 400 ms: the ramp-in is tested first, then the ramp-out curve takes over.
    { windows: [[1000, 1400]], at: [[1120, 0.5], [1210, 0.9921875], [1305, 0.0625]] },
    // Overlaps take the larger factor, whichever window gives it.
    { windows: [[1000, 3000], [2500, 4500]], at: [[2620, 1], [2810, 1], [2560, 1]] },
  ];
  for (const c of cases) {
    await useEditor({ preview_events: { windows: c.windows, clicks: [{ t_ms: 1000, nx: 0.5, ny: 0.5 }] } }, async (p) => {
      for (const [id, scale] of [['#zoom-165', 1.65], ['#zoom-225', 2.25]]) {
        await p.$(id).click();
        for (const [t, share] of c.at) close(await factor(p, t), 1 + share * (scale - 1), 1e-9, `${JSON.stringify(c.windows)} ${scale} at ${t}`);
      }
      await p.$('#ed-preview').click();
      assert.equal(await factor(p, 2700), 1, 'preview off');
    });
  }
});

test("the preview camera is the render's: per source frame 24 % towards the focus while zoomed, 20 % back after", async () => {
  const win = [[1000, 3000]];
  const cases = [
    // One zoomed frame (at 1033.3 ms, the first with a factor above 1.005) from the centre to the corner.
    { name: 'click, 30 fps', ev: { windows: win, clicks: [{ t_ms: 1000, nx: 0, ny: 0 }] }, at: [[1000, 0.5, 0.5], [1033.3, 0.5, 0.5], [1040, 0.38, 0.38], [1070, 0.2888, 0.2888]] },
    { name: 'click, 60 fps', fps: 60, ev: { windows: win, clicks: [{ t_ms: 1000, nx: 0, ny: 0 }] }, at: [[1040, 0.38, 0.38], [1055, 0.2888, 0.2888]] },
    // 201 / 25 s in milliseconds, times 25 / 1000, falls just short of 201 in floating point.
    { name: 'a time on a frame includes that frame', fps: 25, ev: { windows: [[8000, 10000]], clicks: [{ t_ms: 8000, nx: 0, ny: 0 }] }, at: [[(201 / 25) * 1000, 0.38, 0.38]] },
    { name: 'no frame rate counts as 30', fps: 0, ev: { windows: win, clicks: [{ t_ms: 1000, nx: 0, ny: 0 }] }, at: [[1055, 0.38, 0.38]] },
    // At 1.45× the frame at 1033.3 ms is still below the threshold.
    { name: 'smaller scale', scale: '#zoom-145', ev: { windows: win, clicks: [{ t_ms: 1000, nx: 0, ny: 0 }] }, at: [[1040, 0.5, 0.5], [1070, 0.38, 0.38]] },
    { name: 'a click 250 ms ahead already steers', ev: { windows: win, clicks: [{ t_ms: 1250, nx: 1, ny: 0 }] }, at: [[1040, 0.62, 0.38]] },
    { name: 'a click over 1700 ms old no longer does', ev: { windows: win, clicks: [{ t_ms: -680, nx: 0, ny: 0 }] }, at: [[1040, 0.5, 0.5]] },
    { name: 'the cursor between samples', ev: { windows: win, clicks: [], cursor: [{ t_ms: 1000, nx: 0, ny: 0 }, { t_ms: 1100, nx: 1, ny: 0.5 }] }, at: [[1040, 0.46, 0.42]] },
    { name: 'the cursor before its first sample', ev: { windows: win, clicks: [], cursor: [{ t_ms: 5000, nx: 1, ny: 1 }, { t_ms: 6000, nx: 0, ny: 0 }] }, at: [[1040, 0.62, 0.62]] },
    { name: 'the cursor after its last sample', ev: { windows: win, clicks: [], cursor: [{ t_ms: 0, nx: 0, ny: 0 }, { t_ms: 500, nx: 1, ny: 1 }] }, at: [[1040, 0.62, 0.62]] },
    { name: 'a click wins over the cursor', ev: { windows: win, clicks: [{ t_ms: 1000, nx: 0, ny: 0 }], cursor: [{ t_ms: 0, nx: 1, ny: 1 }] }, at: [[1040, 0.38, 0.38]] },
  ];
  for (const c of cases) {
    await useEditor({ preview_events: c.ev, fps: c.fps ?? 30 }, async (p) => {
      if (c.scale) await p.$(c.scale).click();
      for (const [t, x, y] of c.at) {
        const got = await cam(p, t);
        close(got.x, x, 1e-9, `${c.name} x at ${t}`);
        close(got.y, y, 1e-9, `${c.name} y at ${t}`);
      }
    });
  }
  await useEditor({ preview_events: { windows: win, clicks: [{ t_ms: 1000, nx: 0, ny: 0 }] } }, async (p) => {
    // After the window the gap to the centre shrinks by a fifth per frame.
    const a = await cam(p, 4000), b = await cam(p, 4000 + 1000 / 30);
    close(0.5 - b.x, (0.5 - a.x) * 0.8, 1e-12, 'returning');
    assert.ok(a.x < 0.5);
    // Forward, back in time and after a scale change the camera is what a fresh simulation gives.
    const fresh = await cam(p, 2500);
    await cam(p, 2900);
    assert.deepEqual(await cam(p, 2500), fresh);
    await p.$('#zoom-145').click();
    close((await cam(p, 1040)).x, 0.5, 1e-12, 'scale change restarts');
  });
});

// The transform's scale and translation in pixels.
const transformOf = (p) => video(p).evaluate((v) => {
  const m = /^scale\(([\d.]+)\) translate\((-?[\d.]+)px, (-?[\d.]+)px\)$/.exec(v.style.transform);
  return { raw: v.style.transform, f: m && Number(m[1]), tx: m && -Number(m[2]), ty: m && -Number(m[3]), vw: v.clientWidth, vh: v.clientHeight };
});

test('zoomed picture: transform with the crop kept inside the frame, badge; none outside the windows', async () => {
  // Mid-window the camera has settled on the click; the shown part starts at camera − half a crop.
  const cases = [
    { click: [0.6, 0.55], tx: 0.6 - 0.5 / 1.65, ty: 0.55 - 0.5 / 1.65 },
    { click: [0.95, 0.05], tx: 1 - 1 / 1.65, ty: 0 },
  ];
  for (const c of cases) {
    const ev = { windows: [[1820, 3650]], clicks: [{ t_ms: 2000, nx: c.click[0], ny: c.click[1] }] };
    await useEditor({ preview_events: ev }, async (p) => {
      await seekTo(p, 3);
      const tr = await transformOf(p);
      assert.ok(tr.vw > 300 && tr.vh > 150, 'the video has its displayed size');
      close(tr.vw / tr.vh, 16 / 9, 0.02, 'the frame keeps the picture proportions');
      assert.equal(tr.f, 1.65, tr.raw);
      close(tr.tx, c.tx * tr.vw, 0.5, 'tx ' + tr.raw);
      close(tr.ty, c.ty * tr.vh, 0.5, 'ty ' + tr.raw);
      assert.equal(await p.content('#ed-badge'), '1.65×');
      assert.equal(await isHidden(p.page, '#ed-badge'), false);
      assert.equal(await p.content('#ed-time'), '00:03.0 / 00:06.0');
      for (const sec of [1.5, 4]) {
        await seekTo(p, sec);
        assert.equal((await transformOf(p)).raw, '', `no transform at ${sec}`);
        assert.equal(await isHidden(p.page, '#ed-badge'), true);
      }
      await seekTo(p, 3);
      await p.$('#ed-preview').click();
      assert.equal((await transformOf(p)).raw, '', 'preview off');
    });
  }
});

test('click ring: shown 0..450 ms after a click, on the click in the zoomed picture, only with preview and rings on', async () => {
  await useEditor({}, async (p) => {
    const ring = async () => p.page.evaluate(() => {
      const el = document.getElementById('ed-ring');
      if (el.hidden) return null;
      const r = el.getBoundingClientRect(), v = document.getElementById('ed-video').getBoundingClientRect();
      return { cx: r.left + r.width / 2 - v.left, cy: r.top + r.height / 2 - v.top, vw: v.width, vh: v.height,
        opacity: Number(el.style.opacity), scale: el.style.transform };
    });
    const cases = [[1.99, null], [2.0, { opacity: 1, scale: 0.55 }], [2.18, { opacity: 0.6, scale: 0.89 }], [2.44, {}], [2.46, null]];
    for (const [sec, want] of cases) {
      await seekTo(p, sec);
      const got = await ring();
      if (!want) { assert.equal(got, null, `hidden at ${sec}`); continue; }
      assert.ok(got, `shown at ${sec}`);
      // The zoomed video's box is the scaled picture, so the click sits at the same fractions of it.
      close(got.cx, CLICK.nx * got.vw, 1, `x at ${sec}`);
      close(got.cy, CLICK.ny * got.vh, 1, `y at ${sec}`);
      if (want.opacity !== undefined) close(got.opacity, want.opacity, 0.01, `opacity at ${sec}`);
      if (want.scale !== undefined) assert.match(got.scale, new RegExp(`scale\\(${want.scale}\\)$`), `scale at ${sec}`);
    }
    await seekTo(p, 2.1);
    for (const sw of ['#ed-rings', '#ed-preview']) {
      await p.$(sw).click();
      assert.equal(await ring(), null, sw + ' off');
      await p.$(sw).click();
      assert.ok(await ring(), sw + ' on again');
    }
  });
});

test('choosing a zoom factor outside every window seeks to the first click + 120 ms; inside it stays', async () => {
  const cases = [
    { name: 'paused at the start', from: 0, over: {}, want: 2.12 },
    { name: 'inside the window', from: 3, over: {}, want: 3 },
    { name: 'capped at the duration', from: 0, over: { preview_events: { windows: [[5800, 7000]], clicks: [{ t_ms: 5950, nx: 0.5, ny: 0.5 }] } }, want: 'end' },
    { name: 'no events', from: 0, over: { has_events: false }, want: 0 },
  ];
  for (const c of cases) {
    await useEditor(c.over, async (p) => {
      await seekTo(p, c.from);
      // Even with the preview switched off, a factor choice turns it back on when there are events.
      await p.$('#ed-preview').click();
      await p.$('#zoom-195').click();
      const t = await video(p).evaluate((v) => ({ now: v.currentTime, end: v.duration }));
      close(t.now, c.want === 'end' ? t.end : c.want, 1e-6, c.name);
      assert.equal(await p.$('#zoom-195').getAttribute('aria-pressed'), 'true');
      assert.equal(await p.$('#zoom-165').getAttribute('aria-pressed'), 'false');
      assert.equal(await p.$('#ed-preview').getAttribute('aria-checked'), c.over.has_events === false ? 'false' : 'true', c.name);
      assert.deepEqual(await p.sent(), [], 'choosing sends nothing');
    });
  }
});

test('export commands, working status, Cancel while busy; Open Folder; progress keeps the status', async () => {
  const cases = [
    { btn: '#ed-trim', expect: { action: 'editor_trim', path: PATH, start: 1.5, end: 4.2 } },
    { btn: '#ed-gif', expect: { action: 'editor_export_gif', path: PATH, start: 1.5, end: 4.2 } },
    { btn: '#ed-zoom', prep: async (p) => { await p.$('#zoom-225').click(); await p.$('#ed-rings').click(); },
      expect: { action: 'editor_auto_zoom', path: PATH, zoom_scale: 2.25, draw_clicks: false } },
  ];
  for (const c of cases) {
    await useEditor({}, async (p) => {
      await p.$('#ed-in').fill('1.5');
      await p.$('#ed-out').fill('4.2');
      if (c.prep) await c.prep(p);
      await p.$(c.btn).click();
      assert.deepEqual(await p.sent(), [c.expect]);
      assert.equal(await statusText(p), 'Rendering clip...');
      assert.equal(await isHidden(p.page, '#ed-cancel'), false, 'Cancel shows while the job runs');
      await p.editorProgress(40);
      assert.equal(await statusText(p), 'Rendering clip...');
      assert.equal(await p.$('#ed-fill').evaluate((e) => e.style.width), '40%');
      assert.equal(await p.$(c.btn).isDisabled(), false, 'the page does not block a second click');
      await p.$('#ed-cancel').click();
      assert.deepEqual((await p.sent()).slice(1), [{ action: 'editor_cancel' }]);
      await p.editorDone(false, 'Cancelled.', '');
      assert.equal(await isHidden(p.page, '#ed-cancel'), true);
    });
  }
  await useEditor({}, async (p) => {
    await p.editorProgress(70, 'Encoding audio');
    assert.equal(await statusText(p), 'Encoding audio');
    await p.$('#ed-folder').click();
    assert.deepEqual(await p.sent(), [{ action: 'open_folder', path: PATH }]);
  });
});

test('editorDone: failure resets the bar; a GIF only reports; an MP4 becomes the edited file and plays', async () => {
  await useEditor({}, async (p) => {
    await p.$('#ed-zoom').click();
    await p.editorProgress(55);
    await p.editorDone(false, 'The output folder is full.', '');
    assert.equal(await statusText(p), 'The output folder is full.');
    assert.equal(await p.$('#ed-fill').evaluate((e) => e.style.width), '0%');

    const src = await video(p).getAttribute('src');
    for (const [path, name] of [['/v/out/demo_cut.gif', 'demo_cut.gif'], ['C:\\clips\\anim.GIF', 'anim.GIF']]) {
      await p.editorDone(true, '', path);
      assert.equal(await statusText(p), `Saved! (${name})`);
      assert.equal(await p.$('#ed-fill').evaluate((e) => e.style.width), '100%');
      assert.equal(await video(p).getAttribute('src'), src, 'the player keeps its file');
      assert.equal(await p.$('#ed-zoom').isDisabled(), false);
    }

    const out = '/home/ana/Videos/Tavrino/demo_zoom.MP4';
    p.serveMedia(out, clip4);
    await p.editorDone(true, '', out);
    assert.equal(await statusText(p), 'Exported & playing: demo_zoom.MP4');
    assert.equal(await p.content('#editor-file'), 'demo_zoom.MP4');
    assert.equal(await p.$('#ed-zoom').isDisabled(), true);
    assert.equal(await p.$('#ed-preview').getAttribute('aria-checked'), 'false');
    assert.equal(await p.$('.ed-marker').count(), 0);
    await p.page.waitForFunction(() => !document.getElementById('ed-video').paused && document.getElementById('ed-video').currentTime > 0.2);
    assert.equal(await p.$('#ed-out').inputValue(), '4.0', 'the new file\'s own duration');
    assert.equal(await p.content('#ed-play'), '⏸');
    assert.ok(p.mediaServed.includes(out));
    assert.equal(await p.$('#ed-badge').isHidden(), true);
    await p.$('#ed-trim').click();
    assert.equal((await p.sent()).at(-1).path, out, 'the next job edits the new file');
  });
});

test('player: play and pause by button and picture, timeline scrub, Now buttons', async () => {
  await useEditor({}, async (p) => {
    await waitLoaded(p);
    await p.$('#ed-play').click();
    await p.page.waitForFunction(() => document.getElementById('ed-time').textContent !== '00:00.0 / 00:06.0');
    assert.equal(await p.content('#ed-play'), '⏸');
    assert.equal(await p.$('#ed-play').getAttribute('aria-label'), 'Pause');
    await video(p).click();
    await p.page.waitForFunction(() => document.getElementById('ed-video').paused && document.getElementById('ed-play').textContent === '▶');
    await p.$('#ed-seek').fill('50');
    await p.page.waitForFunction(() => document.getElementById('ed-time').textContent === '00:03.0 / 00:06.0');
    close(await video(p).evaluate((v) => v.currentTime), 3, 1e-6, 'scrub');
    await p.$('#ed-in-now').click();
    await seekTo(p, 4.25);
    await p.$('#ed-out-now').click();
    assert.deepEqual([await p.$('#ed-in').inputValue(), await p.$('#ed-out').inputValue()], ['3.0', '4.3']);
  });
});

test('leaving the view: Back tells the host and stops the player; openTab leaves silently', async () => {
  const cases = [
    { name: 'Back', act: (p) => p.$('#ed-back').click(), sent: [{ action: 'close_editor' }], shows: '#pane-library' },
    { name: 'openTab', act: (p) => p.openTab('script'), sent: [], shows: '#pane-script' },
  ];
  for (const c of cases) {
    await useEditor({}, async (p) => {
      await seekTo(p, 3);
      await video(p).evaluate((v) => v.play());
      await c.act(p);
      assert.deepEqual(await p.sent(), c.sent, c.name);
      assert.equal(await isHidden(p.page, '#editor'), true);
      assert.equal(await isHidden(p.page, '#tabs'), false);
      assert.equal(await isHidden(p.page, c.shows), false, c.name);
      const v = await video(p).evaluate((e) => ({ paused: e.paused, src: e.getAttribute('src'), transform: e.style.transform }));
      assert.deepEqual(v, { paused: true, src: null, transform: '' }, c.name);
    });
  }
});

test('a path with "&", "#" and non-ASCII letters plays through an address that decodes back to it', async () => {
  const path = '/home/ana/Videos/Bản ghi #1 & thử nghiệm?.mp4';
  await useEditor({ path }, async (p) => {
    await waitLoaded(p);
    const src = await video(p).getAttribute('src');
    assert.equal(new URL(src).searchParams.get('path'), path);
    assert.deepEqual([...new Set(p.mediaServed)], [path]);
    assert.equal(await video(p).evaluate((v) => v.duration), 6);
  });
});

test('Vietnamese texts of the view', async () => {
  await useEditor({ has_events: false }, async (p) => {
    const want = { '#ed-back': '← Quay lại', '#ed-folder': 'Mở thư mục', '#ed-in-now': 'Lấy ngay', '#ed-trim': 'Lưu đoạn cắt (.mp4)',
      '#ed-zoom': 'Tạo Smart Zoom (.mp4)', '#ed-gif': 'Xuất GIF', '#ed-status': 'Clip này không có dữ liệu vị trí click để tự phóng to.',
      'label[for=ed-in]': 'Từ (s)', 'label[for=ed-out]': 'Đến (s)', '#ed-preview': 'Xem thử Zoom', '#ed-rings': 'Vòng tròn click' };
    for (const [sel, text] of Object.entries(want)) assert.equal(await p.text(sel), text, sel);
    assert.equal(await p.$('#ed-play').getAttribute('aria-label'), 'Phát');
    await p.$('#ed-gif').click();
    assert.equal(await statusText(p), 'Đang xử lý video...');
    assert.equal(await p.text('#ed-cancel'), 'Hủy');
    await p.editorDone(true, '', '/v/a.gif');
    assert.equal(await statusText(p), 'Đã lưu thành công! (a.gif)');
  }, { lang: 'vi' });
});

test('the view fits the window: nothing sideways, the picture at most 290 px high, a long name cut on one line', async () => {
  const name = 'Tavrino_' + 'a_very_long_recording_name_'.repeat(6) + '2025-03-04.mp4';
  for (const viewport of [SMALL, LARGE]) {
    for (const lang of ['en', 'vi']) {
      await useEditor({ name, path: '/v/' + name }, async (p) => {
        await seekTo(p, 2.2);
        await p.$('#ed-zoom').click();
        const got = await p.page.evaluate(() => {
          const vw = document.documentElement.clientWidth;
          const out = [];
          for (const el of document.querySelectorAll('#editor *')) {
            if (!el.getClientRects().length) continue;
            let { left, right } = el.getBoundingClientRect();
            for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
              if (getComputedStyle(a).overflowX === 'hidden') {
                const r = a.getBoundingClientRect();
                left = Math.max(left, r.left); right = Math.min(right, r.right);
              }
            }
            if (right > left && (left < -0.5 || right > vw + 0.5)) out.push((el.id || el.className) + ` [${left}, ${right}]`);
          }
          const file = document.getElementById('editor-file');
          return { out, frameH: document.getElementById('ed-frame').getBoundingClientRect().height,
            cut: file.scrollWidth > file.clientWidth, lineH: file.getBoundingClientRect().height,
            backH: document.getElementById('ed-back').getBoundingClientRect().height };
        });
        const where = `${viewport.width}×${viewport.height} ${lang}`;
        assert.deepEqual(got.out, [], where);
        assert.ok(got.frameH > 100 && got.frameH <= 290.5, `${where}: picture ${got.frameH} px high`);
        assert.ok(got.cut && got.lineH < got.backH, `${where}: name cut on one line`);
        assert.equal(await isHidden(p.page, '#ed-cancel'), false);
      }, { lang, viewport });
    }
  }
});
