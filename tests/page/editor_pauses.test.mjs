// The clip editor on a recording whose clicks are unknown (Wayland): the note that the zooms
// follow the cursor's pauses, in both languages, and the preview zooming and looking at the
// rests the host sent, with rings for real clicks only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeBrowser, useHydrated, isHidden, snapshot } from './harness.mjs';

let dir, clip;
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'tavrino-pauses-'));
  clip = join(dir, 'six.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=640x360:rate=30', '-t', '6', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', '-movflags', '+faststart', clip]);
});
after(async () => {
  await closeBrowser();
  rmSync(dir, { recursive: true, force: true });
});

const PATH = '/home/ana/Videos/Tavrino/wayland.mp4';
// As the host sends it: a rest at 1330 ms at (0.75, 0.75) and a real click (on an XWayland
// window) at 4000 ms at (0.2, 0.3); one window over each.
const REST = { t_ms: 1330, nx: 0.75, ny: 0.75 };
const CLICK = { t_ms: 4000, nx: 0.2, ny: 0.3, button: 'left' };
const PAUSES = { clicks: [CLICK], windows: [[1150, 2980], [3820, 5650]], cursor: [],
  focus: [REST, { t_ms: CLICK.t_ms, nx: CLICK.nx, ny: CLICK.ny }], zoom_source: 'cursor_pauses' };
const NOTE = {
  en: 'Zooms follow where the cursor pauses: this desktop does not let apps see clicks.',
  vi: 'Zoom theo những chỗ con trỏ chuột dừng lại: màn hình này không cho ứng dụng thấy các cú click.',
};

async function useEditor(over, fn, lang = 'en') {
  await useHydrated({ lang }, 'library', async (p) => {
    const info = { path: PATH, name: 'wayland.mp4', width: 640, height: 360, duration_sec: 6, fps: 30,
      has_events: true, preview_events: PAUSES, ...over };
    p.serveMedia(PATH, clip);
    await p.openEditor(info);
    await fn(p);
  });
}

const noteShown = async (p) => !(await isHidden(p.page, '#ed-zoom-note'));
const cam = (p, tMs) => p.page.evaluate((t) => window.__tavrinoEditor.renderCameraAt(t), tMs);
const factor = (p, tMs) => p.page.evaluate((t) => window.__tavrinoEditor.previewZoomFactor(t), tMs);

async function seekTo(p, sec) {
  await p.page.waitForFunction(() => document.getElementById('ed-video').readyState >= 2);
  await p.$('#ed-video').evaluate((v, s) => new Promise((resolve) => {
    v.addEventListener('seeked', () => requestAnimationFrame(() => resolve()), { once: true });
    v.currentTime = s;
  }), sec);
}

test('the note says the zooms follow the cursor pauses, in English and Vietnamese, only when they do', async () => {
  const cases = [
    { name: 'pauses, English', lang: 'en', over: {}, note: NOTE.en },
    { name: 'pauses, Vietnamese', lang: 'vi', over: {}, note: NOTE.vi },
    { name: 'clicks', lang: 'en', over: { preview_events: { ...PAUSES, zoom_source: 'clicks' } }, note: null },
    { name: 'a payload from before the key', lang: 'en', over: { preview_events: { clicks: [CLICK], windows: [[3820, 5650]] } }, note: null },
    { name: 'nothing to zoom at', lang: 'vi', over: { preview_events: null }, note: null },
  ];
  for (const c of cases) {
    await useEditor(c.over, async (p) => {
      assert.equal(await noteShown(p), c.note !== null, c.name);
      if (c.note) {
        assert.equal(await p.text('#ed-zoom-note'), c.note, c.name);
        assert.equal(await p.$('#ed-zoom').isDisabled(), false, c.name);
      }
    }, c.lang);
  }
  await useEditor({}, async (p) => {
    // The language changes under the open view.
    await p.hydrate(snapshot({ lang: 'vi' }));
    await p.page.waitForFunction((t) => document.getElementById('ed-zoom-note').textContent === t, NOTE.vi);
    // The rendered file has no events of its own: no note for it.
    p.serveMedia('/home/ana/Videos/Tavrino/wayland_zoom_1.mp4', clip);
    await p.editorDone(true, '', '/home/ana/Videos/Tavrino/wayland_zoom_1.mp4');
    assert.equal(await noteShown(p), false);
  });
});

test('the preview zooms at the rests and looks at them, rings only for the real click, marks on the timeline', async () => {
  await useEditor({}, async (p) => {
    for (const [t, share] of [[1000, 0], [1150, 0], [2000, 1], [3300, 0], [4500, 1]]) {
      assert.ok(Math.abs((await factor(p, t)) - (1 + share * 0.65)) < 1e-9, `factor at ${t}`);
    }
    // One source frame (30 fps) after another, 24 % of the way from the centre to the rest, then
    // settled on it; at the click, on the click.
    const first = await cam(p, 1200);
    assert.ok(Math.abs(first.x - (0.5 + 0.24 * 0.25)) < 1e-9, JSON.stringify(first));
    for (const [t, x, y] of [[2200, REST.nx, REST.ny], [5000, CLICK.nx, CLICK.ny]]) {
      const got = await cam(p, t);
      assert.ok(Math.abs(got.x - x) < 1e-3 && Math.abs(got.y - y) < 1e-3, `camera at ${t}: ${JSON.stringify(got)}`);
    }
    for (const [sec, ring] of [[1.4, false], [4.1, true]]) {
      await seekTo(p, sec);
      assert.equal(!(await isHidden(p.page, '#ed-ring')), ring, `ring at ${sec}`);
    }
    const marks = await p.$('.ed-marker').evaluateAll((els) => els.map((m) => parseFloat(m.style.left)));
    assert.deepEqual(marks.map((m) => Math.round(m * 100) / 100), [22.17, 66.67]);
    // Choosing a factor outside every window goes to just after the first zoom point, the rest.
    await seekTo(p, 0);
    await p.$('#zoom-195').click();
    assert.ok(Math.abs((await p.$('#ed-video').evaluate((v) => v.currentTime)) - 1.45) < 1e-6);
  });
});
