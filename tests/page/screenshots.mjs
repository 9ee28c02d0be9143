// Pictures of the main page for a person to look at: every tab in both themes and both languages
// at the design size, with a realistic host state.
//   node tests/page/screenshots.mjs OUTDIR [--tall]
// --tall makes the window high enough to show each tab whole, for looking below the fold.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { openPage, closeBrowser, snapshot, configRecord, MONITORS, WINDOWS, MICS, LIBRARY, DESIGN } from './harness.mjs';

const out = resolve(process.argv[2] || '');
if (!process.argv[2]) {
  console.error('usage: node tests/page/screenshots.mjs OUTDIR');
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const viewport = process.argv.includes('--tall') ? { width: DESIGN.width, height: 1500 } : DESIGN;

const state = (lang, theme) => snapshot({
  lang, theme,
  monitors: MONITORS,
  windows: WINDOWS,
  mics: MICS,
  library: LIBRARY,
  config: configRecord({
    theme, language: lang, audio_device: MICS[1], show_keystroke_overlay: true,
    teleprompter_enabled: true, teleprompter_sync_mode: 'voice_vad',
    teleprompter_text: lang === 'vi'
      ? 'Xin chào! Hôm nay mình sẽ giới thiệu cách quay màn hình gọn gàng.\n\nBước một: chọn vùng cần quay.'
      : 'Hi! Today I will show how to record the screen cleanly.\n\nStep one: choose the area to record.',
    teleprompter_saved_scripts: [{ title: 'Intro', text: 'Hi!' }, { title: 'Outro', text: 'Bye!' }],
  }),
  addon_status: { lang: 'vi', engine_ready: true, model_ready: true, ready: true,
    engine_version: '0.3.45', model_version: '0.22', size_mb: 48.2 },
});

const files = [];
try {
  for (const theme of ['light', 'dark']) {
    for (const lang of ['en', 'vi']) {
      for (const tab of ['record', 'script', 'library', 'settings']) {
        const p = await openPage({ viewport, colorScheme: theme });
        await p.hydrate(state(lang, theme));
        if (tab !== 'record') await p.tab(tab);
        if (tab === 'library') {
          await p.page.locator('.lib-row .lib-check').nth(1).check();
          await p.hydrate({ ...state(lang, theme), status_msg: lang === 'vi' ? 'Đã copy 1 tệp' : 'Copied 1 file' });
        }
        await p.page.evaluate(() => document.activeElement?.blur());
        const file = join(out, `${tab}-${theme}-${lang}.png`);
        await p.page.screenshot({ path: file, animations: 'disabled' });
        files.push(file);
        p.close();
      }
    }
  }
} finally {
  await closeBrowser();
}
console.log(files.join('\n'));
