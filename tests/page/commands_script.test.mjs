// The Script tab's controls and the exact command each posts.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeBrowser, commandCases, snapshot, DEFAULT_MANIFEST,
} from './harness.mjs';

after(closeBrowser);

const cfg = (patch) => ({ action: 'update_config', patch });

// { name, state: snapshot overrides, tab, act(p), expect: commands, check(p): page-side effect }
commandCases([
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
  { name: 'Install from .zip clears the add-on message', tab: 'script', act: async (p) => {
    await p.addonUpdateCheck({ source: 'catalog', has_update: false, needs_install: false, engine_version: '', model_version: '' });
    await p.$('#addon-zip').click();
    assert.equal(await p.text('#addon-sub'), 'Runs 100% offline once downloaded. You can also import a .zip pack manually.');
  }, expect: [{ action: 'addon_install_zip' }] },
  { name: 'Uninstall', tab: 'script',
    state: { addon_status: { lang: 'vi', engine_ready: true, model_ready: true, ready: true, engine_version: '0.3.45', model_version: '0.22', size_mb: 48.2 } },
    act: async (p) => {
      await p.addonUpdateCheck({ source: 'catalog', has_update: false, needs_install: false, engine_version: '', model_version: '' });
      await p.$('#addon-del').click();
      assert.equal(await p.text('#addon-sub'), 'Runs 100% offline once downloaded. You can also import a .zip pack manually.');
    }, expect: [{ action: 'addon_uninstall' }] },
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

]);
