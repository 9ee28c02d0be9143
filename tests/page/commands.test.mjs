// Every control of the main page and the exact command it posts, clicked and typed as a user
// would; settings changed through the page show their new value before the host answers.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeBrowser, usePage, useHydrated, snapshot, configRecord, WINDOWS, LIBRARY, DEFAULT_MANIFEST, isHidden,
} from './harness.mjs';

after(closeBrowser);

const cfg = (patch) => ({ action: 'update_config', patch });

test('ready is posted once when the page loads, before any host call', async () => {
  await usePage(async (p) => {
    assert.deepEqual(await p.sent(), [{ action: 'ready' }]);
  });
});

// { name, state: snapshot overrides, tab, act(p), expect: commands, check(p): page-side effect }
const CASES = [
  // Title bar
  { name: 'drag area: left button down', act: (p) => p.$('#drag-area').click(), expect: [{ action: 'window_drag' }] },
  { name: 'drag area: right button does not drag', act: (p) => p.$('#drag-area').click({ button: 'right' }), expect: [] },
  { name: 'minimise', act: (p) => p.$('#win-min').click(), expect: [{ action: 'window_minimize' }] },
  { name: 'close', act: (p) => p.$('#win-close').click(), expect: [{ action: 'window_close' }] },
  { name: 'update banner', state: { update_version: '3.2.0' },
    act: (p) => p.$('#update-banner').click(), expect: [{ action: 'apply_update' }] },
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

  // Script tab
  { name: 'Import', tab: 'script', act: (p) => p.$('#tp-import').click(), expect: [{ action: 'tp_import_txt' }] },
  { name: 'speed slider moves by keyboard', tab: 'script', act: async (p) => {
    await p.$('#tp-speed').focus(); await p.page.keyboard.press('ArrowRight');
    assert.equal(await p.text('#tp-speed-val'), '43 px/s');
  }, expect: [cfg({ teleprompter_speed: 43 })] },
  { name: 'opacity slider', tab: 'script', act: async (p) => {
    await p.$('#tp-opacity').fill('90');
    assert.equal(await p.text('#tp-opacity-val'), '90%');
  }, expect: [cfg({ teleprompter_opacity: 90 })] },
  ...[['25', 25], ['50', 38], ['5', 14], ['', 20]].map(([typed, sent]) => ({
    name: `font size "${typed}" sends ${sent}`, tab: 'script',
    act: async (p) => { await p.$('#tp-font').fill(typed); await p.$('#tp-font').press('Tab'); },
    expect: [cfg({ teleprompter_font_size: sent })],
  })),
  ...[[true, false], [false, true], [undefined, false], [null, false], [0, false]].map(([value, sent]) => ({
    name: `auto-scroll with ${JSON.stringify(value)} sends ${sent}`, tab: 'script',
    state: { config: { teleprompter_auto_start: value } },
    act: async (p) => {
      assert.equal(await p.$('#tp-autostart').getAttribute('aria-checked'), String(value !== false), 'on unless exactly false');
      await p.$('#tp-autostart').click();
      assert.equal(await p.$('#tp-autostart').getAttribute('aria-checked'), String(sent));
    },
    expect: [cfg({ teleprompter_auto_start: sent })],
  })),
  { name: 'click-through', tab: 'script', state: { config: { teleprompter_click_through: false } },
    act: async (p) => {
      await p.$('#tp-clickthru').click();
      assert.equal(await p.$('#tp-clickthru').getAttribute('aria-checked'), 'true');
    }, expect: [cfg({ teleprompter_click_through: true })] },
  ...['timed', 'voice_vad', 'speech_follow'].map((m) => ({
    name: `sync mode ${m}`, tab: 'script', state: { config: { teleprompter_sync_mode: m === 'timed' ? 'voice_vad' : 'timed' } },
    act: async (p) => {
      await p.$('#sync-' + m).click();
      assert.equal(await p.$('#sync-' + m).getAttribute('aria-pressed'), 'true');
    }, expect: [cfg({ teleprompter_sync_mode: m })],
  })),
  { name: 'speech language clears the add-on message', tab: 'script', act: async (p) => {
    await p.addonUpdateCheck({ source: 'manifest', has_update: false, needs_install: false, engine_version: '', model_version: '' });
    assert.equal(await p.text('#addon-sub'), 'Up to date (Server).');
    await p.$('#speech-en').click();
    assert.notEqual(await p.text('#addon-sub'), 'Up to date (Server).');
  }, expect: [cfg({ teleprompter_speech_lang: 'en' })] },
  { name: 'speech language vi', tab: 'script', state: { config: { teleprompter_speech_lang: 'en' } },
    act: (p) => p.$('#speech-vi').click(), expect: [cfg({ teleprompter_speech_lang: 'vi' })] },
  { name: 'Check Updates sends the trimmed manifest address', tab: 'script', act: async (p) => {
    await p.$('#addon-manifest').fill('  https://mirror.example/addon.json \t');
    await p.$('#addon-chk').click();
  }, expect: [{ action: 'addon_check_updates', manifest_url: 'https://mirror.example/addon.json' }] },
  { name: 'Download forces and sends the trimmed address', tab: 'script', act: async (p) => {
    await p.$('#addon-manifest').fill(' https://mirror.example/addon.json ');
    await p.$('#addon-dl').click();
  }, expect: [{ action: 'addon_download', manifest_url: 'https://mirror.example/addon.json', force: true }] },
  { name: 'Cancel while busy', tab: 'script', act: async (p) => {
    await p.addonProgress({ stage: 'dl_engine', pct: 10, cur: 4.8, tot: 48 });
    await p.$('#addon-cancel').click();
  }, expect: [{ action: 'addon_cancel_download' }] },
  { name: 'Install from .zip', tab: 'script', act: (p) => p.$('#addon-zip').click(), expect: [{ action: 'addon_install_zip' }] },
  { name: 'Uninstall', tab: 'script',
    state: { addon_status: { lang: 'vi', engine_ready: true, model_ready: true, ready: true, engine_version: '0.3.45', model_version: '0.22', size_mb: 48.2 } },
    act: (p) => p.$('#addon-del').click(), expect: [{ action: 'addon_uninstall' }] },
  { name: 'manifest Default', tab: 'script', state: { config: { teleprompter_addon_manifest_url: 'https://mirror.example/addon.json' } },
    act: async (p) => {
      await p.$('#addon-manifest-reset').click();
      assert.equal(await p.$('#addon-manifest').inputValue(), DEFAULT_MANIFEST);
    }, expect: [cfg({ teleprompter_addon_manifest_url: DEFAULT_MANIFEST })] },
  { name: 'Save Only sends exactly the script fields', tab: 'script',
    state: { config: { teleprompter_speed: 60, teleprompter_opacity: 50, teleprompter_font_size: 30 } },
    act: async (p) => {
      await p.$('#tp-text').fill('  Hello there.\nSecond line  ');
      await p.$('#addon-manifest').fill(' https://mirror.example/addon.json ');
      await p.$('#tp-save-only').click();
    },
    expect: [{ action: 'tp_save_script', show_overlay: false, patch: {
      teleprompter_text: '  Hello there.\nSecond line  ', teleprompter_speed: 60, teleprompter_opacity: 50,
      teleprompter_font_size: 30, teleprompter_addon_manifest_url: 'https://mirror.example/addon.json' } }] },
  { name: 'Save & Show sends show_overlay true', tab: 'script', state: { config: { teleprompter_text: 'Stored text' } },
    act: (p) => p.$('#tp-save-show').click(),
    expect: [{ action: 'tp_save_script', show_overlay: true, patch: {
      teleprompter_text: 'Stored text', teleprompter_speed: 42, teleprompter_opacity: 72,
      teleprompter_font_size: 20, teleprompter_addon_manifest_url: DEFAULT_MANIFEST } }] },

  // Library
  { name: 'Library refresh button', tab: 'library', act: (p) => p.$('#lib-refresh').click(), expect: [{ action: 'refresh_library' }] },
  { name: 'Open Folder', tab: 'library', act: (p) => p.$('#lib-open-folder').click(),
    expect: [{ action: 'open_folder', path: '/home/ana/Videos/Tavrino' }] },
  { name: 'Open Folder without output_dir sends ""', tab: 'library', state: { config: { output_dir: undefined } },
    act: (p) => p.$('#lib-open-folder').click(), expect: [{ action: 'open_folder', path: '' }] },
  { name: 'Copy the ticked rows', tab: 'library', act: async (p) => {
    await rowCheck(p, 0).check(); await rowCheck(p, 2).check();
    await p.$('#lib-copy').click();
  }, expect: [{ action: 'copy_files', paths: [LIBRARY[0].path, LIBRARY[2].path] }] },
  { name: 'Delete asks first; Move to Bin deletes and clears', tab: 'library', act: async (p) => {
    await p.page.locator(`.lib-row[data-path="${LIBRARY[1].path}"] .lib-title`).click();
    await rowCheck(p, 3).check();
    await p.$('#lib-delete').click();
    assert.deepEqual(await p.sent(), [], 'Delete only asks');
    assert.equal(await isHidden(p.page, '#confirm-bar'), false);
    await p.$('#confirm-del').click();
    assert.equal(await isHidden(p.page, '#confirm-bar'), true);
    assert.equal(await p.$('#lib-copy').isDisabled(), true, 'selection cleared');
  }, expect: [{ action: 'delete_files', paths: [LIBRARY[1].path, LIBRARY[3].path] }] },
  { name: 'Delete then Cancel sends nothing and keeps the selection', tab: 'library', act: async (p) => {
    await rowCheck(p, 0).check();
    await p.$('#lib-delete').click();
    await p.$('#confirm-cancel').click();
    assert.equal(await isHidden(p.page, '#confirm-bar'), true);
    assert.equal(await rowCheck(p, 0).isChecked(), true);
  }, expect: [] },
  { name: 'row Cut / Zoom opens the editor', tab: 'library',
    act: (p) => row(p, 1).getByRole('button', { name: 'Cut / Zoom' }).click(), expect: [{ action: 'open_editor', path: LIBRARY[1].path }] },
  { name: 'row Play', tab: 'library',
    act: (p) => row(p, 0).getByRole('button', { name: 'Play' }).click(), expect: [{ action: 'play_external', path: LIBRARY[0].path }] },

  // Settings
  ...[['#fps-24', { fps: 24 }], ['#fps-60', { fps: 60 }], ['#q-compact', { quality: 'compact' }], ['#q-high', { quality: 'high' }],
    ['#cd-0', { countdown_seconds: 0 }], ['#cd-5', { countdown_seconds: 5 }],
    ['#theme-light', { theme: 'light' }], ['#theme-dark', { theme: 'dark' }],
    ['#lang-en', { language: 'en' }], ['#lang-vi', { language: 'vi' }]].map(([sel, patch]) => ({
    name: `settings ${sel}`, tab: 'settings', act: async (p) => {
      await p.$(sel).click();
      assert.equal(await p.$(sel).getAttribute('aria-pressed'), 'true', 'chosen at once');
    }, expect: [cfg(patch)],
  })),
  { name: 'settings theme Auto', tab: 'settings', state: { config: { theme: 'dark' } },
    act: (p) => p.$('#theme-auto').click(), expect: [cfg({ theme: 'auto' })] },
  { name: 'settings language Auto', tab: 'settings', state: { config: { language: 'vi' } },
    act: (p) => p.$('#lang-auto').click(), expect: [cfg({ language: 'auto' })] },
  ...[['USB Microphone', 'USB Microphone'], ['__default__', '__default__']].map(([value, sent]) => ({
    name: `microphone list ${value}`, tab: 'settings', act: (p) => p.$('#mic-select').selectOption(value),
    expect: [cfg({ audio_device: sent })],
  })),
  { name: 'microphone list Muted', tab: 'settings', state: { config: { audio_device: 'USB Microphone' } },
    act: (p) => p.$('#mic-select').selectOption(''), expect: [cfg({ audio_device: '' })] },
  ...[['15', 15], ['', 0], ['-5', 0]].map(([typed, sent]) => ({
    name: `Auto-Stop "${typed}" sends ${sent}`, tab: 'settings', state: { config: { auto_stop_minutes: 7 } },
    act: async (p) => { await p.$('#auto-stop').fill(typed); await p.$('#auto-stop').press('Tab'); },
    expect: [cfg({ auto_stop_minutes: sent })],
  })),
  { name: 'schedule Set then Cancel', tab: 'settings', act: async (p) => {
    await p.$('#sched-time').fill('  14:30 ');
    await p.getByRole('button', { name: 'Set', exact: true }).click();
    assert.equal(await p.text('#sched-btn'), 'Cancel');
    await p.$('#sched-btn').click();
    assert.equal(await p.text('#sched-btn'), 'Set');
  }, expect: [{ action: 'toggle_schedule', enabled: true, time_hhmm: '14:30' },
    { action: 'toggle_schedule', enabled: false, time_hhmm: '14:30' }] },
  ...['draw_mouse', 'show_click_overlay', 'minimize_to_tray_on_record', 'open_editor_after_stop',
    'keystroke_shortcuts_only', 'show_recording_border'].map((key, i) => ({
    name: `switch ${key}`, tab: 'settings', state: { config: { [key]: i % 2 === 0 } },
    act: async (p) => {
      await p.$('#sw-' + key).click();
      assert.equal(await p.$('#sw-' + key).getAttribute('aria-checked'), String(i % 2 !== 0), 'flips at once');
    }, expect: [cfg({ [key]: i % 2 !== 0 })],
  })),
  { name: 'Choose folder', tab: 'settings', act: (p) => p.$('#dir-choose').click(), expect: [{ action: 'pick_output_dir' }] },
  { name: 'Open folder', tab: 'settings', act: (p) => p.$('#dir-open').click(),
    expect: [{ action: 'open_folder', path: '/home/ana/Videos/Tavrino' }] },
  { name: 'Check Updates', tab: 'settings', act: (p) => p.$('#check-upd').click(), expect: [{ action: 'check_update' }] },
  { name: 'Open Site', tab: 'settings', act: (p) => p.$('#open-site').click(),
    expect: [{ action: 'open_url', url: 'https://www.marlowbrick.com/bonus/tavrino' }] },
  { name: 'footer link', act: (p) => p.$('#footer-link').click(),
    expect: [{ action: 'open_url', url: 'https://www.marlowbrick.com/bonus/tavrino' }] },
];

function row(p, i) { return p.page.locator(`.lib-row[data-path="${LIBRARY[i].path}"]`); }
function rowCheck(p, i) { return row(p, i).locator('input.lib-check'); }

for (const c of CASES) {
  test(`command: ${c.name}`, async () => {
    await useHydrated(c.state || {}, c.tab, async (p) => {
      await c.act(p);
      assert.deepEqual(await p.sent(), c.expect);
      if (c.check) await c.check(p);
    });
  });
}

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
