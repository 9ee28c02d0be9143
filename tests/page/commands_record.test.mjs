// The title bar, tabs, Record tab and dock controls and the exact command each posts, clicked as a
// user would; settings changed through the page show their new value before the host answers.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeBrowser, commandCases, usePage, useHydrated, snapshot, configRecord, WINDOWS, isHidden,
} from './harness.mjs';

after(closeBrowser);

const cfg = (patch) => ({ action: 'update_config', patch });

// { name, state: snapshot overrides, tab, act(p), expect: commands, check(p): page-side effect }
commandCases([
  // Title bar
  { name: 'drag area: left button down', act: (p) => p.$('#drag-area').click(), expect: [{ action: 'window_drag' }] },
  { name: 'drag area: right button does not drag', act: (p) => p.$('#drag-area').click({ button: 'right' }), expect: [] },
  { name: 'minimise', act: (p) => p.$('#win-min').click(), expect: [{ action: 'window_minimize' }] },
  { name: 'close', act: (p) => p.$('#win-close').click(), expect: [{ action: 'window_close' }] },
  { name: 'update banner', state: { update_version: '3.2.0' },
    act: (p) => p.$('#update-banner').click(), expect: [{ action: 'apply_update' }] },
  { name: 'update banner while downloading: cancel', state: { update_version: '3.2.0', update_busy: true },
    act: (p) => p.$('#update-cancel').click(), expect: [{ action: 'cancel_update' }] },
  { name: 'quick language from en', state: { lang: 'en' },
    act: (p) => p.$('#quick-lang').click(), expect: [cfg({ language: 'vi' })] },
  { name: 'quick language from vi', state: { lang: 'vi' },
    act: (p) => p.$('#quick-lang').click(), expect: [cfg({ language: 'en' })] },
  { name: 'quick theme from light', state: { theme: 'light' },
    act: (p) => p.$('#quick-theme').click(), expect: [cfg({ theme: 'dark' })] },
  { name: 'quick theme from dark', state: { theme: 'dark' },
    act: (p) => p.$('#quick-theme').click(), expect: [cfg({ theme: 'light' })] },

  // Tabs
  { name: 'Library tab refreshes the library', act: (p) => p.$('#tab-library').click(), expect: [{ action: 'refresh_library' }] },
  { name: 'other tabs send nothing', act: async (p) => {
    await p.$('#tab-script').click(); await p.$('#tab-settings').click(); await p.$('#tab-record').click();
  }, expect: [] },
  { name: 'openTab("library") refreshes like the tab button', act: (p) => p.openTab('library'),
    expect: [{ action: 'refresh_library' }], check: async (p) => assert.equal(await isHidden(p.page, '#pane-library'), false) },

  // Record tab: modes and sources
  ...['fullscreen', 'region', 'window'].map((m) => ({
    name: `mode card ${m}`, state: { config: { capture_mode: m === 'fullscreen' ? 'window' : 'fullscreen' } },
    act: (p) => p.$('#mode-' + m).click(), expect: [cfg({ capture_mode: m })],
    check: async (p) => {
      assert.equal(await p.$('#mode-' + m).getAttribute('aria-pressed'), 'true');
      assert.equal(await isHidden(p.page, { fullscreen: '#src-display', region: '#src-region', window: '#src-window' }[m]), false);
    },
  })),
  { name: 'display list: second monitor', act: (p) => p.$('#display-list').selectOption('1'), expect: [cfg({ screen_index: 1 })] },
  { name: 'display list: All Displays is -1', act: (p) => p.$('#display-list').selectOption({ label: 'All Displays' }),
    expect: [cfg({ screen_index: -1 })] },
  { name: 'window list: title without the size suffix', state: { config: { capture_mode: 'window' } },
    act: (p) => p.$('#window-list').selectOption({ label: 'Notes (draft) (640×480)' }),
    expect: [cfg({ target_window_title: 'Notes (draft)' })] },
  { name: 'window list: title with a dash', state: { config: { capture_mode: 'window', target_window_title: 'Notes (draft)' } },
    act: (p) => p.$('#window-list').selectOption(String(WINDOWS[1].hwnd)),
    expect: [cfg({ target_window_title: 'Terminal — bash' })] },
  { name: 'display refresh', act: (p) => p.$('#display-refresh').click(), expect: [{ action: 'refresh_devices' }] },
  { name: 'window refresh', state: { config: { capture_mode: 'window' } },
    act: (p) => p.$('#window-refresh').click(), expect: [{ action: 'refresh_devices' }] },
  { name: 'Pick Area', state: { config: { capture_mode: 'region' } },
    act: (p) => p.getByRole('button', { name: 'Pick Area' }).click(), expect: [{ action: 'pick_region' }] },

  // Tiles (switches through pushCfg: the tile flips before the host answers)
  ...[
    ['#tile-sys', { record_system_audio: true }, { record_system_audio: false }],
    ['#tile-sys', { record_system_audio: false }, { record_system_audio: true }],
    ['#tile-mic', { audio_device: '' }, { audio_device: '__default__' }],
    ['#tile-mic', { audio_device: '   ' }, { audio_device: '__default__' }],
    ['#tile-mic', { audio_device: 'USB Microphone' }, { audio_device: '' }],
    ['#tile-zoom', { auto_zoom_enabled: false }, { auto_zoom_enabled: true }],
    ['#tile-keys', { show_keystroke_overlay: true }, { show_keystroke_overlay: false }],
  ].map(([sel, before, patch]) => ({
    name: `tile ${sel} ${JSON.stringify(before)}`, state: { config: before },
    act: async (p) => {
      const was = await p.$(sel).getAttribute('aria-checked');
      await p.$(sel).click();
      assert.equal(await p.$(sel).getAttribute('aria-checked'), was === 'true' ? 'false' : 'true', 'flips at once');
    },
    expect: [cfg(patch)],
  })),

  { name: 'microphone tile off and on again keeps the chosen device', state: { config: { audio_device: 'USB Microphone' } },
    act: async (p) => {
      await p.$('#tile-mic').click();
      await p.$('#tile-mic').click();
    },
    expect: [cfg({ audio_device: '' }), cfg({ audio_device: 'USB Microphone' })] },

  // Teleprompter tile: the host decides, so nothing changes locally
  { name: 'teleprompter tile left part turns it on', state: { config: { teleprompter_enabled: false } },
    act: (p) => p.$('#tp-main').click(), expect: [{ action: 'tp_toggle', enabled: true }],
    check: async (p) => assert.equal(await p.$('#tp-switch').getAttribute('aria-checked'), 'false') },
  { name: 'teleprompter switch turns it off', state: { config: { teleprompter_enabled: true } },
    act: (p) => p.$('#tp-switch').click(), expect: [{ action: 'tp_toggle', enabled: false }],
    check: async (p) => assert.equal(await p.$('#tp-switch').getAttribute('aria-checked'), 'true') },
  { name: 'teleprompter Edit goes to the Script tab, sends nothing', act: (p) => p.$('#tp-edit').click(), expect: [],
    check: async (p) => {
      assert.equal(await isHidden(p.page, '#pane-script'), false);
      assert.equal(await isHidden(p.page, '#pane-record'), true);
    } },

  // Dock
  { name: 'Record targets the first window when no title matches',
    act: async (p) => {
      assert.equal(await p.text('#rec-btn'), 'Record');
      await p.$('#rec-btn').click();
    }, expect: [{ action: 'start_record', window_hwnd: WINDOWS[0].hwnd }] },
  { name: 'Record targets the stored window title', state: { config: { capture_mode: 'region', target_window_title: 'Notes (draft)' } },
    act: (p) => p.$('#rec-btn').click(), expect: [{ action: 'start_record', window_hwnd: WINDOWS[2].hwnd }] },
  { name: 'Record with no windows sends 0', state: { windows: [] },
    act: (p) => p.$('#rec-btn').click(), expect: [{ action: 'start_record', window_hwnd: 0 }] },
  { name: 'Stop & Save while recording', state: { recording: true, elapsed_sec: 5 },
    act: async (p) => {
      assert.equal(await p.text('#rec-btn'), 'Stop & Save');
      await p.$('#rec-btn').click();
    }, expect: [{ action: 'stop_record' }] },
  { name: 'pause while recording', state: { recording: true },
    act: (p) => p.$('#pause-btn').click(), expect: [{ action: 'pause_resume' }] },

]);

test('ready is posted once when the page loads, before any host call', async () => {
  await usePage(async (p) => {
    assert.deepEqual(await p.sent(), [{ action: 'ready' }]);
  });
});

test('commands are posted as JSON texts of one object each', async () => {
  await useHydrated({}, 'settings', async (p) => {
    await p.$('#fps-60').click();
    const [raw] = await p.sentRaw();
    assert.equal(typeof raw, 'string');
    assert.deepEqual(JSON.parse(raw), cfg({ fps: 60 }));
  });
});

test('the config patch is merged at once: a second toggle negates the first before any hydrate', async () => {
  await useHydrated({ config: { draw_mouse: true } }, 'settings', async (p) => {
    await p.$('#sw-draw_mouse').click();
    await p.$('#sw-draw_mouse').click();
    assert.deepEqual(await p.sent(), [cfg({ draw_mouse: false }), cfg({ draw_mouse: true })]);
  });
});

test('the host record wins over the local merge at the next hydrate', async () => {
  await useHydrated({ config: { fps: 30 } }, 'settings', async (p) => {
    await p.$('#fps-60').click();
    await p.hydrate(snapshot({ config: { fps: 24 } }));
    assert.equal(await p.$('#fps-24').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#fps-60').getAttribute('aria-pressed'), 'false');
  });
});

// configRecord is exported for the other files; keep its use here to show the key set.
test('the fixture holds the whole settings record (37 keys)', () => {
  assert.equal(Object.keys(configRecord()).length, 37);
});
