// Drives web/index.html in Debian's chromium the way the program's webview hosts it: the page is
// served from memory with the media origin filled into its CSP, `window.ipc` records what the page
// posts, and host calls are evaluated as the exact script texts the host sends.
import { chromium } from 'playwright-core';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, accessSync, constants } from 'node:fs';
import { delimiter, join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// TAVRINO_PAGE runs the suite against another copy of the page (a draft, a deliberately broken one).
export const PAGE_FILE = process.env.TAVRINO_PAGE || join(ROOT, 'web', 'index.html');
export const PAGE_URL = 'http://tavrino-ui.test/';
export const MEDIA_ORIGIN = 'http://127.0.0.1:9';
export const MEDIA_BASE = MEDIA_ORIGIN + '/tok/';
export const DESIGN = { width: 520, height: 705 };
export const SMALL = { width: 440, height: 560 };
export const LARGE = { width: 1280, height: 960 };

function findChromium() {
  if (process.env.TAVRINO_CHROMIUM) return process.env.TAVRINO_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      try { accessSync(p, constants.X_OK); return p; } catch { /* next */ }
    }
  }
  throw new Error('chromium not found on PATH (install Debian\'s chromium or set TAVRINO_CHROMIUM)');
}

let browserPromise = null;

// One browser per test process, started on first use and closed when the process ends.
export function browser() {
  if (!browserPromise) {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    // launch() gives the browser a fresh temporary profile and removes it on close.
    browserPromise = chromium.launch({ executablePath: findChromium(), args, headless: true });
  }
  return browserPromise;
}

export async function closeBrowser() {
  shared = null;
  if (!browserPromise) return;
  const b = await browserPromise;
  browserPromise = null;
  await b.close();
}

// What the host serves: the page with its one media-origin token replaced.
export function pageSource() {
  const html = readFileSync(PAGE_FILE, 'utf8');
  return html.split('__TAVRINO_MEDIA_ORIGIN__').join(MEDIA_ORIGIN);
}

const INIT_SCRIPT = `
  window.__sent = [];
  window.__sentRaw = [];
  window.ipc = { postMessage(t) { window.__sentRaw.push(t); window.__sent.push(JSON.parse(t)); } };
  window.__tavrinoMediaBase = ${JSON.stringify(MEDIA_BASE)};
`;

// One context and tab serve every case of a test process in turn: each open navigates afresh, so
// the page's state starts new while the renderer (the slow part to start) is kept.
let shared = null;

async function sharedTab() {
  if (shared) return shared;
  const b = await browser();
  // The page formats dates in local time; keep the browser in the zone the fixtures were built in.
  const timezoneId = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const context = await b.newContext({ viewport: DESIGN, deviceScaleFactor: 1, timezoneId });
  const page = await context.newPage();
  const html = pageSource();
  const tab = { context, page, errors: [], requests: [], media: new Map(), mediaServed: [], busy: false };
  page.on('pageerror', (e) => tab.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') tab.errors.push('console: ' + m.text()); });
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === PAGE_URL) {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    }
    const served = url.startsWith(MEDIA_BASE + 'media?') && tab.media.get(new URL(url).searchParams.get('path'));
    if (served) {
      tab.mediaServed.push(new URL(url).searchParams.get('path'));
      return fulfillRange(route, served);
    }
    tab.requests.push(url);
    return route.abort();
  });
  await page.addInitScript(INIT_SCRIPT);
  shared = tab;
  return tab;
}

// The media listener's answer: the file's bytes, a byte range when one is asked for.
function fulfillRange(route, file) {
  const body = readFileSync(file);
  const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes' };
  const m = /^bytes=(\d*)-(\d*)$/.exec(route.request().headers().range || '');
  if (!m) return route.fulfill({ status: 200, headers, body });
  const start = m[1] ? Number(m[1]) : 0;
  const end = m[2] ? Math.min(Number(m[2]), body.length - 1) : body.length - 1;
  headers['Content-Range'] = `bytes ${start}-${end}/${body.length}`;
  return route.fulfill({ status: 206, headers, body: body.subarray(start, end + 1) });
}

// Loads the page afresh; resolves once the page has defined its object and said ready.
export async function openPage({ viewport = DESIGN, colorScheme = 'light' } = {}) {
  const tab = await sharedTab();
  if (tab.busy) throw new Error('one page at a time per test process');
  tab.busy = true;
  // The last case's document goes first: a video it was still reading must not ask for its
  // file once the served files are cleared, nor report that into this case.
  await tab.page.goto('about:blank');
  tab.errors = [];
  tab.requests = [];
  tab.media = new Map();
  tab.mediaServed = [];
  const { page } = tab;
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  await page.goto(PAGE_URL);
  // goto waits for the load event; by then the page has bound its listeners and said ready.
  const loaded = await page.evaluate(() => !!window.__tavrino && window.__sent.some((c) => c.action === 'ready'));
  if (!loaded) await page.waitForFunction(() => window.__tavrino && window.__sent.some((c) => c.action === 'ready'));
  return new PageHandle(tab);
}

export class PageHandle {
  constructor(tab) {
    this.slot = tab;
    this.page = tab.page;
  }

  get errors() { return this.slot.errors; }
  get requests() { return this.slot.requests; }
  // Paths the media listener served, as it decoded them from the addresses.
  get mediaServed() { return this.slot.mediaServed; }
  // The media listener serves `file` for recordings at `path`.
  serveMedia(path, file) { this.slot.media.set(path, file); }

  // Commands the page has posted so far (parsed), oldest first.
  sent() { return this.page.evaluate(() => window.__sent.slice()); }
  sentRaw() { return this.page.evaluate(() => window.__sentRaw.slice()); }
  clearSent() { return this.page.evaluate(() => { window.__sent.length = 0; window.__sentRaw.length = 0; }); }

  // The host's calls, as the exact texts it evaluates.
  host(text) { return this.page.evaluate(text); }
  hydrate(payload) {
    return this.host('window.__tavrino && window.__tavrino.hydrate(' + JSON.stringify(payload) + ');');
  }
  tick(sec, paused, countdown) {
    return this.host(`window.__tavrino && window.__tavrino.tick(${sec}, ${paused ? 'true' : 'false'}, ${countdown});`);
  }
  openTab(name) {
    return this.host(`window.__tavrino && window.__tavrino.openTab(${JSON.stringify(name)});`);
  }
  addonProgress(p) {
    return this.host('window.__tavrino && window.__tavrino.addonProgress(' + JSON.stringify(p) + ');');
  }
  addonUpdateCheck(r) {
    return this.host('window.__tavrino && window.__tavrino.addonUpdateCheck(' + JSON.stringify(r) + ');');
  }
  openEditor(info) {
    return this.host('window.__tavrino && window.__tavrino.openEditor(' + JSON.stringify(info) + ');');
  }
  editorProgress(...args) {
    return this.host('window.__tavrino && window.__tavrino.editorProgress(' + args.map((a) => JSON.stringify(a)).join(', ') + ');');
  }
  editorDone(ok, msg, newPath) {
    return this.host(`window.__tavrino && window.__tavrino.editorDone(${ok ? 'true' : 'false'}, ${JSON.stringify(msg)}, ${JSON.stringify(newPath)});`);
  }

  $(sel) { return this.page.locator(sel); }
  // textContent keeps the exact spacing (innerText would collapse the double spaces).
  async content(sel) { return (await this.page.locator(sel).textContent()).trim(); }
  async text(sel) { return (await this.page.locator(sel).innerText()).trim(); }
  getByRole(role, opts) { return this.page.getByRole(role, opts); }
  getByText(text, opts) { return this.page.getByText(text, opts); }
  async tab(name) { await this.page.locator('#tab-' + name).click(); }

  // The next open navigates afresh, which ends whatever this case left running.
  close() { this.slot.busy = false; }
}

// ---------------------------------------------------------------------------------------------
// Fixtures. The config record holds every key of the settings file with realistic values.

export const DEFAULT_MANIFEST = 'https://www.marlowbrick.com/downloads/tavrino-speech-addon.json';

export function configRecord(overrides = {}) {
  return {
    output_dir: '/home/ana/Videos/Tavrino',
    capture_mode: 'fullscreen',
    screen_index: 0,
    region: { x: 100, y: 100, width: 1280, height: 720 },
    target_window_title: '',
    fps: 30,
    video_format: 'mp4',
    quality: 'balanced',
    audio_device: '',
    record_system_audio: true,
    draw_mouse: true,
    show_recording_border: true,
    show_keystroke_overlay: false,
    keystroke_shortcuts_only: true,
    show_click_overlay: true,
    auto_zoom_enabled: false,
    auto_stop_minutes: 0,
    open_editor_after_stop: true,
    countdown_seconds: 3,
    minimize_to_tray_on_record: true,
    theme: 'auto',
    language: 'auto',
    cached_country: 'VN',
    recent_files: ['/home/ana/Videos/Tavrino/Tavrino_2025-03-01_10-00-00.mp4'],
    window_bounds: null,
    teleprompter_enabled: false,
    teleprompter_text: '',
    teleprompter_speed: 42,
    teleprompter_opacity: 72,
    teleprompter_font_size: 20,
    teleprompter_auto_start: true,
    teleprompter_click_through: false,
    teleprompter_sync_mode: 'timed',
    teleprompter_speech_lang: 'vi',
    teleprompter_addon_manifest_url: DEFAULT_MANIFEST,
    teleprompter_bounds: { x: 240, y: 48, width: 640, height: 240 },
    teleprompter_saved_scripts: [],
    ...overrides,
  };
}

export const MONITORS = [
  { index: 0, name: 'DP-1', x: 0, y: 0, width: 2560, height: 1440, is_primary: true },
  { index: 1, name: 'HDMI-1', x: 2560, y: 0, width: 1920, height: 1080, is_primary: false },
];

export const WINDOWS = [
  { hwnd: 0x3a00007, title: 'Mozilla Firefox', width: 1280, height: 800 },
  { hwnd: 0x4c00012, title: 'Terminal — bash', width: 900, height: 600 },
  { hwnd: 0x5e00003, title: 'Notes (draft)', width: 640, height: 480 },
];

export const MICS = ['Built-in Audio Analog Stereo', 'USB Microphone', 'Webcam C920 Mono'];

// Local-time stamps so the date text does not depend on the machine's zone.
export const localMs = (y, mo, d, h, mi) => new Date(y, mo - 1, d, h, mi, 0).getTime();

export const LIBRARY = [
  { path: '/home/ana/Videos/Tavrino/Tavrino_2025-03-04_09-05-00.mp4', name: 'Tavrino_2025-03-04_09-05-00.mp4',
    modified_ms: localMs(2025, 3, 4, 9, 5), size_bytes: 52428800, has_events: true },
  { path: '/home/ana/Videos/Tavrino/demo.gif', name: 'demo.gif',
    modified_ms: localMs(2025, 3, 3, 18, 42), size_bytes: 734003, has_events: false },
  { path: '/home/ana/Videos/Tavrino/tiny.webm', name: 'tiny.webm',
    modified_ms: localMs(2025, 1, 2, 7, 3), size_bytes: 300, has_events: false },
  { path: '/home/ana/Videos/Tavrino/old.mkv', name: 'old.mkv',
    modified_ms: 0, size_bytes: 0, has_events: false },
];

export function snapshot(overrides = {}) {
  const { config, ...rest } = overrides;
  return {
    config: configRecord(config),
    lang: 'en',
    theme: 'light',
    monitors: MONITORS,
    windows: WINDOWS,
    mics: MICS,
    recording: false,
    paused: false,
    elapsed_sec: 0,
    countdown: 0,
    status_msg: '',
    update_version: null,
    library: LIBRARY,
    app_version: '3.1.0',
    website_url: 'https://www.marlowbrick.com/bonus/tavrino',
    website_display: 'www.marlowbrick.com',
    addon_status: { lang: 'vi', engine_ready: false, model_ready: false, ready: false,
      engine_version: '', model_version: '', size_mb: 0 },
    addon_busy: false,
    desktop: { wayland: false, overlays: true, tp_in_recording: false, free_monitor: -1 },
    ...rest,
  };
}

// Seen-by-the-user helpers.
export async function options(locator) {
  return locator.evaluate((s) => [...s.options].map((o) => ({ value: o.value, label: o.textContent, selected: o.selected })));
}

export async function isHidden(page, sel) {
  return page.locator(sel).evaluate((el) => el.closest('[hidden]') !== null || getComputedStyle(el).display === 'none');
}

export function version() {
  try { return execFileSync(findChromium(), ['--version'], { encoding: 'utf8' }).trim(); } catch { return '?'; }
}

// Runs fn with a freshly opened page and closes it after; the page must not have thrown.
export async function usePage(opts, fn) {
  if (typeof opts === 'function') { fn = opts; opts = {}; }
  const p = await openPage(opts);
  try {
    await fn(p);
    if (!opts.allowErrors && p.errors.length) throw new Error('page errors: ' + p.errors.join(' | '));
  } finally {
    await p.close();
  }
}

// A page that has had one hydrate with the fixture (plus overrides), showing `tab`, with the
// commands sent so far cleared.
export async function useHydrated(overrides, tab, fn, opts = {}) {
  await usePage(opts, async (p) => {
    await p.hydrate(snapshot(overrides));
    if (tab && tab !== 'record') await p.tab(tab);
    await p.clearSent();
    await fn(p);
  });
}

// One test per case of a control table: the page in the case's state and tab, the user's action,
// then exactly the expected commands and the page-side effect.
export function commandCases(cases) {
  for (const c of cases) {
    test(`command: ${c.name}`, async () => {
      await useHydrated(c.state || {}, c.tab, async (p) => {
        await c.act(p);
        assert.deepEqual(await p.sent(), c.expect);
        if (c.check) await c.check(p);
      });
    });
  }
}

// ---------------------------------------------------------------------------------------------
// The teleprompter's two pages. Each is served from memory at its own address with the same stub
// `window.ipc`; every open gets its own browser context so that a case can install playwright's
// clock before the page's first frame. TAVRINO_TP_BAR / TAVRINO_TP_CANVAS run the suites against
// another copy of a page.

export const TP_BAR = {
  file: process.env.TAVRINO_TP_BAR || join(ROOT, 'web', 'tp_bar.html'),
  url: 'http://tavrino-tpbar.test/', object: '__tpBar', ready: 'tp_bar_ready',
};
export const TP_CANVAS = {
  file: process.env.TAVRINO_TP_CANVAS || join(ROOT, 'web', 'tp_canvas.html'),
  url: 'http://tavrino-tpcanv.test/', object: '__tpCanvas', ready: 'tp_canvas_ready',
};

const STUB_IPC = `
  window.__sent = [];
  window.__sentRaw = [];
  window.ipc = { postMessage(t) { window.__sentRaw.push(t); window.__sent.push(JSON.parse(t)); } };
`;

export class SidePage {
  constructor(context, page, which) {
    this.context = context;
    this.page = page;
    this.which = which;
    this.errors = [];
    this.requests = [];
  }

  sent() { return this.page.evaluate(() => window.__sent.slice()); }
  sentRaw() { return this.page.evaluate(() => window.__sentRaw.slice()); }
  clearSent() { return this.page.evaluate(() => { window.__sent.length = 0; window.__sentRaw.length = 0; }); }
  // Host calls, as the exact texts the host evaluates: call('hydrate', {...}) or call('reset').
  host(text) { return this.page.evaluate(text); }
  call(fn, ...args) {
    const o = 'window.' + this.which.object;
    return this.host(`${o} && ${o}.${fn}(${args.map((a) => JSON.stringify(a)).join(', ')});`);
  }
  hydrate(payload) { return this.call('hydrate', payload); }
  $(sel) { return this.page.locator(sel); }
  close() { return this.context.close(); }
}

// Opens `which` (TP_BAR or TP_CANVAS) in a window of `viewport`. With `clock`, the page's timers,
// animation frames and performance.now() run on playwright's clock, paused at 1 s after load:
// time moves only when the case runs it (page.clock.runFor / fastForward).
export async function openSidePage(which, { viewport = { width: 640, height: 240 }, clock = false } = {}) {
  const b = await browser();
  const context = await b.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const side = new SidePage(context, page, which);
  page.on('pageerror', (e) => side.errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') side.errors.push('console: ' + m.text()); });
  const html = readFileSync(which.file, 'utf8');
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === which.url) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    side.requests.push(url);
    return route.abort();
  });
  await page.addInitScript(STUB_IPC);
  if (clock) await page.clock.install({ time: 0 });
  await page.goto(which.url);
  // goto waits for the load event; by then the page has defined its object and said ready.
  const loaded = await page.evaluate(([o, r]) => !!window[o] && window.__sent.some((c) => c.action === r), [which.object, which.ready]);
  if (!loaded) throw new Error(`${which.url} did not define window.${which.object} and send ${which.ready}`);
  if (clock) await page.clock.pauseAt(1000);
  return side;
}

// Runs fn with a fresh side page and closes it after; the page must not have thrown or fetched.
export async function useSidePage(which, opts, fn) {
  if (typeof opts === 'function') { fn = opts; opts = {}; }
  const p = await openSidePage(which, opts);
  try {
    await fn(p);
    if (p.errors.length) throw new Error('page errors: ' + p.errors.join(' | '));
    if (p.requests.length) throw new Error('page fetched: ' + p.requests.join(' | '));
  } finally {
    await p.close();
  }
}
