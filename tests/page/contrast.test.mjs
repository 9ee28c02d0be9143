// Legibility and motion of the main page: every text the page shows reaches the WCAG contrast
// ratio against what is painted behind it (4.5:1, 3:1 for large text) in both themes, and nothing
// animates without end while recording, since the web process shares its cores with the encoder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeBrowser, usePage, snapshot, LIBRARY } from './harness.mjs';

let dir, clip;
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'tavrino-contrast-'));
  clip = join(dir, 'clip.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=640x360:rate=30', '-t', '4', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', '-movflags', '+faststart', clip]);
});
after(async () => {
  await closeBrowser();
  rmSync(dir, { recursive: true, force: true });
});

// Runs in the page: for each element that shows text of its own (text nodes, form values,
// placeholders), its colour and the colour behind it composited the way they are painted —
// translucent backgrounds over their ancestors', opacity and a brightness filter applied — and
// the contrast ratio between them. Disabled controls are exempt, as WCAG has it.
function measureText(rootSel = '#shell') {
  const parse = (s) => {
    const m = /^rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)(?:[,/] ?([\d.]+))?\)$/.exec(s);
    if (!m) throw new Error('unexpected colour ' + s);
    return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
  };
  const over = (top, below, alpha) => below.map((c, i) => top[i] * alpha + c * (1 - alpha));
  const lum = (rgb) => {
    const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * lin(rgb[0]) + 0.7152 * lin(rgb[1]) + 0.0722 * lin(rgb[2]);
  };
  const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const chain = (el) => { const out = []; for (let e = el; e; e = e.parentElement) out.unshift(e); return out; };
  const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className ? '.' + [...el.classList].join('.') : '')
    + (el.parentElement ? ' in ' + (el.parentElement.closest('[id]')?.id || '?') : '');

  const results = [];
  const measure = (el, fgCss, text) => {
    const line = chain(el);
    let bg = [255, 255, 255]; // the view behind the document
    let opacity = 1, brightness = 1;
    for (const e of line) {
      const cs = getComputedStyle(e);
      opacity *= +cs.opacity;
      const f = /brightness\(([\d.]+)\)/.exec(cs.filter);
      if (f) brightness *= +f[1];
      if (cs.backgroundImage !== 'none' && e !== document.documentElement) throw new Error('image behind text: ' + name(el));
      const [r, g, b, a] = parse(cs.backgroundColor);
      bg = over([r, g, b], bg, a * opacity);
    }
    const [r, g, b, a] = parse(fgCss);
    let fg = over([r, g, b], bg, a * opacity);
    const lit = (c) => c.map((v) => Math.min(255, v * brightness));
    const cs = getComputedStyle(el);
    const size = parseFloat(cs.fontSize);
    const large = size >= 24 || (size >= 18.66 && +cs.fontWeight >= 700);
    results.push({ el: name(el), text: text.slice(0, 40), ratio: ratio(lit(fg), lit(bg)), need: large ? 3 : 4.5,
      fg: fgCss, bg: lit(bg).map(Math.round).join(',') });
  };

  const visible = (el) => el.getClientRects().length > 0
    && el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
  const root = document.querySelector(rootSel);
  if (!root) throw new Error('no ' + rootSel);
  for (const el of [root, ...root.querySelectorAll('*')]) {
    if (!visible(el) || el.closest(':disabled') || el.closest('svg')) continue;
    if (el.matches('input[type=text], input[type=number], input[type=url], textarea')) {
      if (el.value) measure(el, getComputedStyle(el).color, el.value);
      else if (el.placeholder) measure(el, getComputedStyle(el, '::placeholder').color, el.placeholder);
      continue;
    }
    if (el.matches('select')) {
      if (el.selectedOptions[0]) measure(el, getComputedStyle(el).color, el.selectedOptions[0].textContent);
      continue;
    }
    if (el.matches('option')) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    if (own) measure(el, getComputedStyle(el).color, own);
  }
  return results;
}

const BEING_RECORDED = { path: '/home/ana/Videos/Tavrino/Tavrino_2025-03-05_08-00-00.mp4',
  name: 'Tavrino_2025-03-05_08-00-00.mp4', modified_ms: LIBRARY[0].modified_ms, size_bytes: 0,
  has_events: false, being_recorded: true };
const EDITED = { path: LIBRARY[0].path, name: LIBRARY[0].name, width: 640, height: 360, duration_sec: 4,
  has_events: true, fps: 30, preview_events: { windows: [[1000, 3600]], clicks: [{ t_ms: 1500, nx: 0.6, ny: 0.5 }] } };

// Each scene brings up texts in its own colours; `shows` are texts the scene must have measured,
// so that a scene whose state stopped showing them fails instead of passing quietly.
const SCENES = [
  { name: 'record tab, idle, update ready', state: { update_version: '3.2.0' },
    shows: ['#footer-version', '#footer-link', '#tab-script', '#tab-library', '#rec-label',
      '#status-line', '#hotkey-hint', '#brand-version', '#update-banner', 'span in mode-fullscreen'] },
  { name: 'record tab, recording, update downloading',
    state: { recording: true, elapsed_sec: 42, update_version: '3.2.0', update_busy: true },
    shows: ['#status-line', '#rec-label', '#update-cancel', '#timer'] },
  { name: 'record tab on Wayland without XWayland', state: { desktop: { wayland: true, overlays: false, tp_in_recording: false, free_monitor: -1 } },
    shows: ['#wl-notice-text'] },
  { name: 'script tab', tab: 'script', state: { config: { teleprompter_enabled: true } },
    shows: ['div.group-title in pane-script', '#addon-dl', '#tab-record'] },
  { name: 'library: a file being recorded, a selection to delete, a toast', tab: 'library',
    state: { recording: true, library: [BEING_RECORDED, ...LIBRARY] },
    act: async (p, state) => {
      await p.page.locator('.lib-row .lib-check').nth(1).check();
      await p.$('#lib-delete').click();
      await p.hydrate({ ...state, status_msg: 'Copied 1 file' });
    },
    shows: ['span.lib-rec in lib-list', 'span.lib-pill in lib-list', 'span.lib-name.ellip in lib-list',
      'span.lib-sub.ellip in lib-list', '#confirm-text', '#confirm-del', '#confirm-cancel', '#lib-toast'] },
  { name: 'settings tab with a warning', tab: 'settings', state: { settings_error: 'Could not save the settings' },
    shows: ['#set-warning', 'div.group-title in pane-settings', '#theme-auto', '#theme-light'] },
  { name: 'clip editor, zoomed on a click, a job running', tab: 'library', state: {},
    act: async (p) => {
      p.serveMedia(EDITED.path, clip);
      await p.openEditor(EDITED);
      await p.page.waitForFunction(() => document.getElementById('ed-video').readyState >= 2);
      await p.$('#ed-video').evaluate((v) => new Promise((resolve) => {
        v.addEventListener('seeked', () => requestAnimationFrame(() => resolve()), { once: true });
        v.currentTime = 1.6;
      }));
      await p.page.waitForFunction(() => !document.getElementById('ed-badge').hidden);
      await p.$('#ed-zoom').click();
      await p.editorProgress(40);
    },
    shows: ['#ed-badge', '#ed-time', '#editor-file', '#ed-status'] },
];

const low = (rows) => rows.filter((r) => r.ratio < r.need)
  .map((r) => `${r.el} "${r.text}": ${r.ratio.toFixed(2)} < ${r.need} (${r.fg} on rgb(${r.bg}))`);

for (const theme of ['light', 'dark']) {
  for (const scene of SCENES) {
    test(`contrast, ${theme}: ${scene.name}`, async () => {
      await usePage({ colorScheme: theme }, async (p) => {
        const state = snapshot({ ...scene.state, theme, config: { theme, ...scene.state.config } });
        await p.hydrate(state);
        if (scene.tab) await p.tab(scene.tab);
        if (scene.act) await scene.act(p, state);
        await p.page.evaluate(() => document.activeElement?.blur());
        assert.equal(await p.page.evaluate(() => document.documentElement.dataset.theme), theme);
        const rows = await p.page.evaluate(measureText);
        const seen = new Set(rows.map((r) => r.el));
        for (const s of scene.shows) assert.ok(seen.has(s), `${s} was not measured; measured: ${[...seen].join(', ')}`);
        assert.deepEqual(low(rows), []);
      });
    });
  }
}

// Hovered buttons change their own background; the text on them must stay legible.
test('contrast of hovered buttons in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    for (const [tab, sel] of [['record', '#rec-btn'], ['record', '#pick-area'], ['library', '#lib-delete'],
      ['library', '.lib-edit'], ['record', '#tab-script'], ['record', '#update-banner'], ['library', '#confirm-cancel']]) {
      await usePage({ colorScheme: theme }, async (p) => {
        await p.hydrate(snapshot({ theme, update_version: '3.2.0', config: { theme, capture_mode: 'region' } }));
        if (tab !== 'record') await p.tab(tab);
        if (tab === 'library') await p.page.locator('.lib-row .lib-check').first().check();
        if (sel === '#confirm-cancel') await p.$('#lib-delete').click();
        await p.page.locator(sel).first().hover();
        const rows = await p.page.evaluate(measureText, sel);
        assert.ok(rows.length > 0, `${theme} ${sel}: no text measured`);
        assert.deepEqual(low(rows), [], `${theme} ${sel} hovered`);
      });
    }
  }
});

// Animations that never end, as "target animation-name".
const endless = () => document.getAnimations()
  .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations === Infinity)
  .map((a) => `${a.effect.target?.id || a.effect.target?.className} ${a.animationName || ''}`.trim());

// Counts the page's animation-frame requests from now on; the saved original paces the test.
const countFrames = () => {
  const raf = window.requestAnimationFrame.bind(window);
  window.__frames = { asked: 0, raf };
  window.requestAnimationFrame = (cb) => { window.__frames.asked++; return raf(cb); };
};
const frames = (n) => new Promise((resolve) => {
  let k = 0;
  const step = () => (++k >= n ? resolve(window.__frames.asked) : window.__frames.raf(step));
  window.__frames.raf(step);
});

test('while recording nothing animates without end and no frame loop runs', async () => {
  for (const reducedMotion of ['no-preference', 'reduce']) {
    for (const [tab, state] of [
      ['record', { recording: true, elapsed_sec: 5 }],
      ['record', { recording: true, paused: true, elapsed_sec: 5 }],
      ['library', { recording: true, elapsed_sec: 5, library: [BEING_RECORDED, ...LIBRARY] }],
    ]) {
      const what = `${tab}${state.paused ? ' paused' : ''}, ${reducedMotion}`;
      await usePage(async (p) => {
        try {
          await p.page.emulateMedia({ reducedMotion });
          await p.page.evaluate(countFrames);
          await p.hydrate(snapshot(state));
          if (tab !== 'record') await p.tab(tab);
          for (let s = 6; s <= 8; s++) await p.tick(s, !!state.paused, 0);
          assert.equal(await p.content('#timer'), '00:08', what);
          assert.equal(await p.page.evaluate(() => document.getElementById('live-dot').className), state.paused ? '' : 'live', what);
          assert.deepEqual(await p.page.evaluate(endless), [], what);
          // A one-off frame request settles; a loop asks again on every frame.
          const settled = await p.page.evaluate(frames, 3);
          assert.equal(await p.page.evaluate(frames, 6), settled, `${what}: frame requests keep coming`);
        } finally {
          await p.page.emulateMedia({ reducedMotion: null });
        }
      });
    }
  }
});

// The same change of state slides a switch normally and snaps it when the user asks for less motion.
test('reduced motion turns transitions off', async () => {
  for (const [reducedMotion, moves] of [['no-preference', true], ['reduce', false]]) {
    await usePage(async (p) => {
      try {
        await p.page.emulateMedia({ reducedMotion });
        await p.hydrate(snapshot());
        await p.tab('settings');
        await p.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
        await p.hydrate(snapshot({ config: { draw_mouse: false, show_click_overlay: false } }));
        const running = await p.page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
        assert.equal(running > 0, moves, `${reducedMotion}: ${running} running`);
      } finally {
        await p.page.emulateMedia({ reducedMotion: null });
      }
    });
  }
});
