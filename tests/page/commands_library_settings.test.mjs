// The Library and Settings tabs' controls and the exact command each posts.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeBrowser, commandCases, snapshot, LIBRARY, isHidden,
} from './harness.mjs';

after(closeBrowser);

const cfg = (patch) => ({ action: 'update_config', patch });

// { name, state: snapshot overrides, tab, act(p), expect: commands, check(p): page-side effect }
commandCases([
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
]);


function row(p, i) { return p.page.locator(`.lib-row[data-path="${LIBRARY[i].path}"]`); }
function rowCheck(p, i) { return row(p, i).locator('input.lib-check'); }

