// What a Wayland desktop does not allow, said in the Record tab where it matters, with the ways
// that work: record one app, or move the teleprompter off the monitor being recorded.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, commandCases, useHydrated, isHidden } from './harness.mjs';

after(closeBrowser);

const wayland = (extra = {}) => ({ wayland: true, overlays: true, tp_in_recording: false, free_monitor: -1, ...extra });

test('an X11 desktop shows no notice and the hotkeys', async () => {
  await useHydrated({ config: { teleprompter_enabled: true } }, 'record', async (p) => {
    assert.equal(await isHidden(p.page, '#wl-notice'), true);
    assert.equal(await isHidden(p.page, '#display-hint'), true);
    assert.match(await p.content('#hotkey-hint'), /^Ctrl\+Shift\+F9 Start\/Stop/);
    assert.equal(await p.content('#tile-keys .sub'), 'Shows shortcuts on video');
  });
});

test('Wayland notices in both languages', async () => {
  const cases = [
    { name: 'bar only, monitor recording', lang: 'en', desktop: wayland({ free_monitor: 1 }), config: {},
      text: 'On Wayland the desktop shares every window on the screen: the recording bar will be in this video.',
      useWindow: true, move: null },
    { name: 'teleprompter on the recorded monitor', lang: 'en',
      desktop: wayland({ tp_in_recording: true, free_monitor: 1 }), config: { teleprompter_enabled: true },
      text: 'On Wayland the desktop shares every window on the screen: the teleprompter and the recording bar will be in this video.',
      useWindow: true, move: 'Move the teleprompter to HDMI-1' },
    { name: 'teleprompter, every monitor recorded', lang: 'en', desktop: wayland({ tp_in_recording: true }),
      config: { teleprompter_enabled: true, screen_index: -1 }, useWindow: true, move: null,
      text: 'On Wayland the desktop shares every window on the screen: the teleprompter and the recording bar will be in this video.' },
    { name: 'a window recording holds that window only', lang: 'en', desktop: wayland({ tp_in_recording: false }),
      config: { teleprompter_enabled: true, capture_mode: 'window' }, text: null },
    { name: 'no XWayland', lang: 'en', desktop: wayland({ overlays: false }), config: { capture_mode: 'window' },
      text: 'Without XWayland this desktop cannot show the border, countdown, click rings, key captions or the recording bar: stop from this window, the tray or “tavrino --toggle-recording”.',
      useWindow: false, move: null },
    { name: 'Vietnamese', lang: 'vi', desktop: wayland({ tp_in_recording: true, free_monitor: 1 }),
      config: { teleprompter_enabled: true },
      text: 'Trên Wayland, desktop chia sẻ mọi cửa sổ trên màn hình: khung kịch bản và thanh điều khiển sẽ có trong video này.',
      useWindow: true, move: 'Chuyển khung kịch bản sang HDMI-1' },
  ];
  for (const c of cases) {
    await useHydrated({ lang: c.lang, desktop: c.desktop, config: c.config }, 'record', async (p) => {
      assert.equal(await isHidden(p.page, '#wl-notice'), c.text === null, c.name);
      if (c.text === null) return;
      assert.equal(await p.content('#wl-notice-text'), c.text, c.name);
      assert.equal(await isHidden(p.page, '#wl-use-window'), !c.useWindow, c.name);
      assert.equal(await isHidden(p.page, '#wl-move-tp'), c.move === null, c.name);
      if (c.move) assert.equal(await p.content('#wl-move-tp'), c.move, c.name);
    });
  }
});

test('Wayland hotkeys, keys and screen choice say what works instead', async () => {
  for (const [lang, hotkey, keys, picks] of [
    ['en', 'Wayland has no global hotkeys: bind “tavrino --toggle-recording” and “tavrino --pause-recording” to keyboard shortcuts in your desktop settings',
      'Wayland: only keys typed in X11 apps', 'On Wayland the desktop asks which screen to share when recording starts.'],
    ['vi', 'Wayland không có phím tắt toàn cục: hãy gán “tavrino --toggle-recording” và “tavrino --pause-recording” cho phím tắt trong cài đặt desktop',
      'Wayland: chỉ phím gõ trong ứng dụng X11', 'Trên Wayland, desktop sẽ hỏi chia sẻ màn hình nào khi bắt đầu quay.'],
  ]) {
    await useHydrated({ lang, desktop: wayland() }, 'record', async (p) => {
      assert.equal(await p.content('#hotkey-hint'), hotkey);
      assert.equal(await p.content('#tile-keys .sub'), keys);
      assert.equal(await p.content('#display-hint'), picks);
    });
  }
});

commandCases([
  { name: 'Wayland: record a single app instead', state: { desktop: wayland() },
    act: (p) => p.$('#wl-use-window').click(),
    expect: [{ action: 'update_config', patch: { capture_mode: 'window' } }] },
  { name: 'Wayland: move the teleprompter off the recorded monitor',
    state: { desktop: wayland({ tp_in_recording: true, free_monitor: 1 }), config: { teleprompter_enabled: true } },
    act: (p) => p.$('#wl-move-tp').click(), expect: [{ action: 'tp_move_to_monitor', value: 1 }] },
]);
