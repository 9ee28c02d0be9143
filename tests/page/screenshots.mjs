// Pictures of the main page for a person to look at: every tab and the clip editor (zoomed in on
// a click, a job running) in both themes and both languages at the design size, with a realistic
// host state.
//   node tests/page/screenshots.mjs OUTDIR [--tall]
// --tall makes the window high enough to show each tab whole, for looking below the fold.
import { mkdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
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

// A real clip for the player, made next to the pictures.
const clip = join(out, 'editor-clip.mp4');
execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30',
  '-t', '6', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', clip]);
const editorInfo = {
  path: '/home/ana/Videos/Tavrino/Tavrino_2025-03-04_09-05-00.mp4', name: 'Tavrino_2025-03-04_09-05-00.mp4',
  width: 1280, height: 720, duration_sec: 6, has_events: true, fps: 30,
  preview_events: { windows: [[1820, 3650], [4100, 5900]],
    clicks: [{ t_ms: 2000, nx: 0.62, ny: 0.4 }, { t_ms: 4280, nx: 0.3, ny: 0.7 }] },
};

const files = [];
try {
  for (const theme of ['light', 'dark']) {
    for (const lang of ['en', 'vi']) {
      for (const tab of ['record', 'script', 'library', 'settings', 'editor']) {
        const p = await openPage({ viewport, colorScheme: theme });
        await p.hydrate(state(lang, theme));
        if (tab === 'editor') {
          p.serveMedia(editorInfo.path, clip);
          await p.openEditor(editorInfo);
          await p.page.waitForFunction(() => document.getElementById('ed-video').readyState >= 2);
          await p.$('#ed-video').evaluate((v) => new Promise((resolve) => {
            v.addEventListener('seeked', () => requestAnimationFrame(() => resolve()), { once: true });
            v.currentTime = 2.15;
          }));
          await p.$('#ed-zoom').click();
          await p.editorProgress(40);
        } else if (tab !== 'record') await p.tab(tab);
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
