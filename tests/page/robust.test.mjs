// Payloads the page must survive: missing keys, wrong types, and text that looks like markup.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { closeBrowser, usePage, snapshot, isHidden, configRecord, PAGE_FILE, MEDIA_BASE } from './harness.mjs';

after(closeBrowser);

const TABS = ['record', 'script', 'library', 'settings'];

// After any bad payload a valid one must render completely.
async function stillWorks(p) {
  await p.tab('record');
  await p.hydrate(snapshot({ status_msg: 'all good' }));
  assert.equal(await p.text('#status-line'), 'all good');
  assert.equal(await p.text('#brand-version'), 'v3.1.0');
  await p.tab('library');
  assert.equal(await p.page.locator('#lib-list .lib-row').count(), 4);
  await p.tab('record');
  assert.equal(await p.page.locator('#display-list option').count(), 3);
  await p.clearSent();
  await p.$('#rec-btn').click();
  assert.equal((await p.sent())[0]?.action, 'start_record');
}

const BAD = [
  ['an empty object', {}],
  ['config missing', (() => { const s = snapshot(); delete s.config; return s; })()],
  ['config null', snapshot({ config: null })],
  ['library a string', snapshot({ library: 'not a list' })],
  ['library null', snapshot({ library: null })],
  ['monitors, windows, mics null', snapshot({ monitors: null, windows: null, mics: null })],
  ['lists missing', (() => { const s = snapshot(); delete s.monitors; delete s.windows; delete s.mics; delete s.library; return s; })()],
  ['config with every value missing but one', { config: { fps: 60 }, lang: 'en' }],
  ['region missing', snapshot({ config: { region: undefined, capture_mode: 'region' } })],
  ['saved scripts missing', snapshot({ config: { teleprompter_saved_scripts: undefined } })],
  ['addon_status null', snapshot({ addon_status: null })],
  ['elapsed and countdown missing', (() => { const s = snapshot(); delete s.elapsed_sec; delete s.countdown; return s; })()],
];

for (const [name, payload] of BAD) {
  test(`bad payload: ${name}`, async () => {
    await usePage(async (p) => {
      await p.hydrate(payload);
      for (const tab of TABS) await p.tab(tab);
      await p.tab('record');
      await stillWorks(p);
    });
  });
}

test('missing keys fall back to the defaults', async () => {
  await usePage(async (p) => {
    await p.hydrate({ lang: 'en' });
    assert.equal(await p.page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await p.$('#mode-fullscreen').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.text('#timer'), '00:00');
    assert.equal(await p.text('#status-line'), 'Ready to capture cleanly');
    await p.$('#mode-region').click();
    assert.equal(await p.content('#region-summary'), '100, 100  •  1280×720');
    await p.tab('script');
    assert.equal(await p.$('#tp-speed').inputValue(), '42');
    assert.equal(await p.$('#tp-opacity').inputValue(), '72');
    assert.equal(await p.$('#tp-font').inputValue(), '20');
    assert.equal(await p.$('#tp-autostart').getAttribute('aria-checked'), 'true');
    assert.equal(await p.$('#sync-timed').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#speech-vi').getAttribute('aria-pressed'), 'true');
    await p.tab('settings');
    assert.equal(await p.$('#fps-30').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#q-balanced').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#cd-3').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#theme-auto').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#lang-auto').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#auto-stop').inputValue(), '0');
    assert.equal(await p.$('#sw-draw_mouse').getAttribute('aria-checked'), 'false', 'every boolean false');
  });
});

test('a library that is not a list keeps the last good one', async () => {
  await usePage(async (p) => {
    await p.hydrate(snapshot());
    await p.hydrate(snapshot({ library: 'oops' }));
    await p.tab('library');
    assert.equal(await p.page.locator('#lib-list .lib-row').count(), 4);
  });
});

const HOSTILE = '<img src=x onerror=window.__pwned=1>';
const QUOTED = 'it\'s "quoted" <script>window.__pwned=2</script>.mp4';

test('hostile texts are shown as text, never as markup', async () => {
  await usePage(async (p) => {
    const scriptsAtLoad = await p.page.locator('script').count();
    const lib = [{ path: '/v/' + QUOTED, name: QUOTED, modified_ms: 0, size_bytes: 10, has_events: true },
      { path: '/v/"]<b>x</b>.mp4', name: '"]<b>x</b>.mp4', modified_ms: 0, size_bytes: 10, has_events: false }];
    await p.hydrate(snapshot({
      windows: [{ hwnd: 5, title: HOSTILE, width: 10, height: 10 }],
      monitors: [{ index: 0, name: HOSTILE, x: 0, y: 0, width: 10, height: 10, is_primary: true }],
      mics: [HOSTILE],
      library: lib,
      status_msg: HOSTILE,
      update_version: HOSTILE,
      app_version: HOSTILE,
      website_display: HOSTILE,
      config: configRecord({ output_dir: HOSTILE, capture_mode: 'window', target_window_title: HOSTILE,
        teleprompter_saved_scripts: [{ title: HOSTILE, text: QUOTED }], audio_device: HOSTILE }),
      addon_status: { lang: HOSTILE, engine_ready: true, model_ready: true, ready: true, engine_version: HOSTILE, model_version: HOSTILE, size_mb: 1 },
    }));
    await p.addonUpdateCheck({ source: HOSTILE, has_update: true, needs_install: false, engine_version: HOSTILE, model_version: QUOTED });
    for (const tab of TABS) await p.tab(tab);
    await p.tab('library');
    await p.hydrate(snapshot({ status_msg: QUOTED, library: lib }));
    assert.equal(await p.text('#lib-toast'), QUOTED);
    await p.tab('record');
    await p.hydrate(snapshot({ status_msg: QUOTED, status_serial: 7, library: lib }));
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    assert.equal(await p.page.locator('img, [onerror], #lib-list b, #lib-list script').count(), 0, 'no element injected');
    assert.equal(await p.page.locator('script').count(), scriptsAtLoad, 'no script element added');
    assert.equal(await p.text('#status-line'), QUOTED);
    await p.hydrate(snapshot({ windows: [{ hwnd: 5, title: HOSTILE, width: 10, height: 10 }], library: lib,
      config: { capture_mode: 'window', target_window_title: HOSTILE } }));
    assert.equal(await p.page.locator('#window-list option').first().textContent(), HOSTILE + ' (10×10)');
    await p.tab('library');
    const names = await p.page.locator('.lib-name').allTextContents();
    assert.deepEqual(names, ['it\'s "quoted" <script>window.__pwned=2</script>.mp4', '"]<b>x</b>.mp4']);
    // The rows still act on their own exact paths.
    await p.clearSent();
    await p.page.locator('.lib-row').nth(1).getByRole('button', { name: 'Play' }).click();
    await p.page.locator('.lib-row').nth(0).locator('.lib-check').check();
    await p.$('#lib-copy').click();
    assert.deepEqual(await p.sent(), [{ action: 'play_external', path: '/v/"]<b>x</b>.mp4' },
      { action: 'copy_files', paths: ['/v/' + QUOTED] }]);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    await stillWorks(p);
  });
});

test('the page reaches no network and tolerates host calls before the first hydrate', async () => {
  await usePage(async (p) => {
    await p.tick(3, false, 0);
    await p.addonProgress({ stage: 'dl_engine', pct: 5 });
    await p.addonUpdateCheck({ source: 'manifest', has_update: false, needs_install: false });
    await p.openTab('script');
    await stillWorks(p);
    assert.deepEqual(p.requests, [], 'no request beyond the page itself');
    assert.equal(await isHidden(p.page, '#pane-record'), false);
  });
});

test('the host fills one media-origin token into the CSP; media addresses use the injected base', async () => {
  const source = readFileSync(PAGE_FILE, 'utf8');
  assert.equal(source.split('__TAVRINO_MEDIA_ORIGIN__').length - 1, 1, 'the token appears once');
  await usePage(async (p) => {
    const csp = await p.page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content);
    assert.equal(csp, "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; media-src http://127.0.0.1:9");
    const url = await p.page.evaluate(() => window.__tavrino.mediaUrl('/home/ana/Videos/a b&c#?.mp4'));
    assert.match(url, new RegExp('^' + MEDIA_BASE.replace(/[.]/g, '\\.') + 'media\\?path=%2Fhome%2Fana%2FVideos%2Fa%20b%26c%23%3F\\.mp4&t=\\d+$'));
  });
});
