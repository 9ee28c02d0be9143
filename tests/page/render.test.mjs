// What the page shows for a given host state: lists, summaries, the dock, versions, the update
// banner and the add-on texts.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeBrowser, usePage, useHydrated, snapshot, options, isHidden, WINDOWS,
} from './harness.mjs';

after(closeBrowser);

test('display list: one option per monitor, the primary starred, All Displays last', async () => {
  for (const [screen_index, selected] of [[0, '0'], [1, '1'], [-1, '-1'], [7, '0']]) {
    await useHydrated({ config: { screen_index } }, 'record', async (p) => {
      const opts = await options(p.$('#display-list'));
      assert.deepEqual(opts.map((o) => [o.value, o.label]), [
        ['0', '★ DP-1 (2560×1440)'], ['1', 'HDMI-1 (1920×1080)'], ['-1', 'All Displays']]);
      if (screen_index !== 7) assert.equal(opts.find((o) => o.selected).value, selected, `screen_index ${screen_index}`);
    });
  }
});

test('region summary', async () => {
  for (const [region, text] of [
    [{ x: 100, y: 100, width: 1280, height: 720 }, '100, 100  •  1280×720'],
    [{ x: -1920, y: 0, width: 640, height: 480 }, '-1920, 0  •  640×480'],
  ]) {
    await useHydrated({ config: { capture_mode: 'region', region } }, 'record', async (p) => {
      assert.equal(await p.content('#region-summary'), text);
      assert.equal(await isHidden(p.page, '#src-display'), true);
      assert.equal(await isHidden(p.page, '#src-window'), true);
    });
  }
});

test('window list: labels, selection by title, "—" when empty', async () => {
  const twins = [
    { hwnd: 11, title: 'Editor', width: 800, height: 600 },
    { hwnd: 12, title: 'Editor', width: 1024, height: 768 },
    { hwnd: 13, title: 'Other', width: 300, height: 200 },
  ];
  const cases = [
    { windows: WINDOWS, title: '', labels: ['Mozilla Firefox (1280×800)', 'Terminal — bash (900×600)', 'Notes (draft) (640×480)'], sel: String(WINDOWS[0].hwnd) },
    { windows: WINDOWS, title: 'Notes (draft)', sel: String(WINDOWS[2].hwnd) },
    { windows: WINDOWS, title: 'Gone away', sel: String(WINDOWS[0].hwnd) },
    { windows: twins, title: 'Editor', sel: '11' },
    { windows: [], title: 'Editor', labels: ['—'], sel: '0' },
  ];
  for (const c of cases) {
    await useHydrated({ windows: c.windows, config: { capture_mode: 'window', target_window_title: c.title } }, 'record', async (p) => {
      const opts = await options(p.$('#window-list'));
      if (c.labels) assert.deepEqual(opts.map((o) => o.label), c.labels);
      assert.equal(opts.find((o) => o.selected).value, c.sel, JSON.stringify(c.title));
      assert.equal(await isHidden(p.page, '#win-hint'), false);
    });
  }
});

test('dock status line: countdown, then status message, then paused, recording, ready', async () => {
  const cases = [
    [{ countdown: 3, status_msg: 'Saved: a.mp4' }, '3...'],
    [{ countdown: 1, recording: true }, '1...'],
    [{ status_msg: 'Saved: a.mp4', recording: true, paused: true }, 'Saved: a.mp4'],
    [{ recording: true, paused: true }, 'Paused'],
    [{ recording: true }, 'Recording live...'],
    [{ paused: true }, 'Ready to capture cleanly'],
    [{}, 'Ready to capture cleanly'],
    [{ lang: 'vi' }, 'Sẵn sàng ghi hình sắc nét'],
    [{ lang: 'vi', recording: true, paused: true }, 'Đang tạm dừng'],
  ];
  for (const [state, text] of cases) {
    await useHydrated(state, 'record', async (p) => {
      assert.equal(await p.text('#status-line'), text, JSON.stringify(state));
    });
  }
});

test('dock while recording: Stop & Save, pause button, timer through tick', async () => {
  await useHydrated({}, 'record', async (p) => {
    assert.equal(await isHidden(p.page, '#pause-btn'), true);
    assert.equal(await p.text('#timer'), '00:00');
    await p.hydrate(snapshot({ recording: true, elapsed_sec: 5 }));
    assert.equal(await p.text('#rec-btn'), 'Stop & Save');
    assert.equal(await isHidden(p.page, '#pause-btn'), false);
    assert.equal(await p.text('#timer'), '00:05');
    for (const [sec, text] of [[65, '01:05'], [3599, '59:59'], [3600, '60:00'], [6001, '100:01']]) {
      await p.tick(sec, false, 0);
      assert.equal(await p.text('#timer'), text);
    }
    await p.tick(70, true, 0);
    assert.equal(await p.text('#status-line'), 'Paused');
    await p.tick(70, false, 0);
    assert.equal(await p.text('#status-line'), 'Recording live...');
    await p.hydrate(snapshot({ recording: false }));
    assert.equal(await p.text('#rec-btn'), 'Record');
    assert.equal(await isHidden(p.page, '#pause-btn'), true);
  });
});

test('ticks inside one second touch nothing; a new second changes only the dock', async () => {
  await useHydrated({}, 'record', async (p) => {
    await p.hydrate(snapshot({ recording: true, elapsed_sec: 5 }));
    // Every change to the document between the ticks, by the element it landed in.
    const changedBy = async (ticks) => {
      await p.page.evaluate(() => {
        window.__changes = [];
        window.__observer = new MutationObserver((list) => {
          for (const m of list) window.__changes.push((m.target.closest ? m.target : m.target.parentElement).closest('[id]')?.id || '?');
        });
        window.__observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      for (const sec of ticks) await p.tick(sec, false, 0);
      return p.page.evaluate(() => { window.__observer.takeRecords(); window.__observer.disconnect(); return [...new Set(window.__changes)]; });
    };
    assert.deepEqual(await changedBy([5.25, 5.5, 5.75]), []);
    const changed = await changedBy([6]);
    assert.ok(changed.includes('timer'), JSON.stringify(changed));
    assert.equal(await p.text('#timer'), '00:06');
    const dock = await p.page.evaluate((ids) => ids.every((id) => !!document.getElementById(id)?.closest('#dock')), changed);
    assert.ok(dock, 'outside the dock: ' + JSON.stringify(changed));
  });
});

test('countdown ticks before a session show the number', async () => {
  await useHydrated({ status_msg: 'Scheduled' }, 'record', async (p) => {
    for (const n of [3, 2, 1]) {
      await p.tick(0, false, n);
      assert.equal(await p.text('#status-line'), `${n}...`);
    }
    await p.tick(0, false, 0);
    assert.equal(await p.text('#status-line'), 'Scheduled');
  });
});

test('a status message stays until a hydrate sends another; one without the key keeps it', async () => {
  await useHydrated({ status_msg: 'Saved: a.mp4' }, 'record', async (p) => {
    const s = snapshot(); delete s.status_msg;
    await p.hydrate(s);
    assert.equal(await p.text('#status-line'), 'Saved: a.mp4');
    await p.hydrate(snapshot({ status_msg: '' }));
    assert.equal(await p.text('#status-line'), 'Ready to capture cleanly');
  });
});

test('tiles follow the settings', async () => {
  const cases = [
    [{ record_system_audio: true, audio_device: '', auto_zoom_enabled: false, show_keystroke_overlay: true, teleprompter_enabled: false },
      { sys: 'true', mic: 'false', zoom: 'false', keys: 'true', tp: 'false' }],
    [{ record_system_audio: false, audio_device: ' \t ', auto_zoom_enabled: true, show_keystroke_overlay: false, teleprompter_enabled: true },
      { sys: 'false', mic: 'false', zoom: 'true', keys: 'false', tp: 'true' }],
    [{ audio_device: '__default__' }, { mic: 'true' }],
    [{ audio_device: 'USB Microphone' }, { mic: 'true' }],
  ];
  for (const [config, want] of cases) {
    await useHydrated({ config }, 'record', async (p) => {
      for (const [k, v] of Object.entries(want)) {
        const sel = k === 'tp' ? '#tp-switch' : '#tile-' + k;
        assert.equal(await p.$(sel).getAttribute('aria-checked'), v, `${k} for ${JSON.stringify(config)}`);
      }
    });
  }
});

test('teleprompter sub-line names the sync mode', async () => {
  for (const [mode, lang, text] of [
    ['timed', 'en', 'Timed'], ['voice_vad', 'en', 'L1: Voice'], ['speech_follow', 'en', 'L2: Follow'],
    ['bogus', 'en', 'Timed or voice-synced script'],
    ['timed', 'vi', 'Tự chạy'], ['voice_vad', 'vi', 'Cấp 1: Mic'], ['speech_follow', 'vi', 'Cấp 2: Bám chữ'],
  ]) {
    await useHydrated({ lang, config: { teleprompter_sync_mode: mode } }, 'record', async (p) => {
      assert.equal(await p.text('#tp-sub'), text, `${mode} ${lang}`);
    });
  }
});

test('versions, website and folder texts', async () => {
  await usePage(async (p) => {
    assert.equal(await p.text('#brand-version'), 'v3.0.0', 'built-in version before the first hydrate');
    await p.hydrate(snapshot());
    assert.equal(await p.text('#brand-version'), 'v3.1.0');
    assert.equal(await p.text('#footer-version'), 'Tavrino v3.1.0');
    assert.equal(await p.text('#footer-link'), 'www.marlowbrick.com ↗');
    await p.hydrate(snapshot({ app_version: '', website_url: '', website_display: '' }));
    assert.equal(await p.text('#brand-version'), 'v3.1.0', 'an empty version keeps the last one');
    await p.tab('settings');
    assert.equal(await p.text('#about-version'), 'Tavrino v3.1.0');
    assert.equal(await p.text('#site-sub'), 'www.marlowbrick.com/bonus/tavrino');
    assert.equal(await p.text('#save-dir-sub'), '/home/ana/Videos/Tavrino');
    await p.clearSent();
    await p.$('#open-site').click();
    assert.deepEqual(await p.sent(), [{ action: 'open_url', url: 'https://www.marlowbrick.com/bonus/tavrino' }]);
  });
});

test('update banner appears with the version and stays once shown', async () => {
  await useHydrated({}, 'record', async (p) => {
    assert.equal(await isHidden(p.page, '#update-banner'), true);
    await p.hydrate(snapshot({ update_version: '' }));
    assert.equal(await isHidden(p.page, '#update-banner'), true);
    await p.hydrate(snapshot({ update_version: '3.2.0' }));
    assert.equal(await isHidden(p.page, '#update-banner'), false);
    assert.equal(await p.text('#update-banner'), 'Update v3.2.0');
    await p.hydrate(snapshot({ update_version: null }));
    assert.equal(await isHidden(p.page, '#update-banner'), false, 'stays');
  });
  await useHydrated({ lang: 'vi', update_version: '3.2.0' }, 'record', async (p) => {
    assert.equal(await p.text('#update-banner'), 'Bản mới v3.2.0');
  });
});

test('update banner offers Cancel while the update downloads, then the update again', async () => {
  await useHydrated({ update_version: '3.2.0' }, 'record', async (p) => {
    assert.equal(await isHidden(p.page, '#update-cancel'), true);
    await p.hydrate(snapshot({ update_version: '3.2.0', update_busy: true }));
    assert.equal(await p.text('#update-banner'), 'Downloading update v3.2.0');
    assert.equal(await isHidden(p.page, '#update-cancel'), false);
    assert.equal(await p.text('#update-cancel'), 'Cancel');
    await p.hydrate(snapshot({ update_version: '3.2.0', update_busy: false }));
    assert.equal(await p.text('#update-banner'), 'Update v3.2.0');
    assert.equal(await isHidden(p.page, '#update-cancel'), true);
  });
  await useHydrated({ lang: 'vi', update_version: '3.2.0', update_busy: true }, 'record', async (p) => {
    assert.equal(await p.text('#update-banner'), 'Đang tải bản mới v3.2.0');
    assert.equal(await p.text('#update-cancel'), 'Hủy');
  });
});

test('settings tab follows the record', async () => {
  const config = { fps: 60, quality: 'high', countdown_seconds: 5, theme: 'dark', language: 'en', audio_device: 'Webcam C920 Mono',
    auto_stop_minutes: 45, draw_mouse: false, show_click_overlay: true, minimize_to_tray_on_record: false,
    open_editor_after_stop: true, keystroke_shortcuts_only: false, show_recording_border: true };
  await useHydrated({ config }, 'settings', async (p) => {
    for (const sel of ['#fps-60', '#q-high', '#cd-5', '#theme-dark', '#lang-en']) {
      assert.equal(await p.$(sel).getAttribute('aria-pressed'), 'true', sel);
      assert.match(await p.$(sel).getAttribute('class'), /\bactive\b/, sel);
    }
    for (const sel of ['#fps-30', '#q-balanced', '#cd-3', '#theme-auto', '#lang-auto']) {
      assert.notEqual(await p.$(sel).getAttribute('aria-pressed'), 'true', sel);
    }
    const mics = await options(p.$('#mic-select'));
    assert.deepEqual(mics.map((o) => [o.value, o.label]), [['', 'Muted'], ['__default__', 'Default Mic'],
      ['Built-in Audio Analog Stereo', 'Built-in Audio Analog Stereo'], ['USB Microphone', 'USB Microphone'],
      ['Webcam C920 Mono', 'Webcam C920 Mono']]);
    assert.equal(await p.$('#mic-select').inputValue(), 'Webcam C920 Mono');
    assert.equal(await p.$('#auto-stop').inputValue(), '45');
    for (const k of ['draw_mouse', 'show_click_overlay', 'minimize_to_tray_on_record', 'open_editor_after_stop',
      'keystroke_shortcuts_only', 'show_recording_border']) {
      assert.equal(await p.$('#sw-' + k).getAttribute('aria-checked'), String(config[k]), k);
    }
    assert.equal(await p.text('#sched-btn'), 'Set');
    assert.equal(await p.$('#sched-time').getAttribute('placeholder'), '14:30');
  });
});

test('script settings follow the record', async () => {
  const config = { teleprompter_speed: 120, teleprompter_opacity: 40, teleprompter_font_size: 33,
    teleprompter_sync_mode: 'speech_follow', teleprompter_speech_lang: 'en', teleprompter_click_through: true,
    teleprompter_saved_scripts: [{ title: 'Intro', text: 'Hello' }, { title: '', text: 'Untitled text' }] };
  await useHydrated({ config }, 'script', async (p) => {
    assert.equal(await p.$('#tp-speed').inputValue(), '120');
    assert.equal(await p.text('#tp-speed-val'), '120 px/s');
    assert.equal(await p.$('#tp-opacity').inputValue(), '40');
    assert.equal(await p.text('#tp-opacity-val'), '40%');
    assert.equal(await p.$('#tp-font').inputValue(), '33');
    assert.equal(await p.$('#sync-speech_follow').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#speech-en').getAttribute('aria-pressed'), 'true');
    assert.equal(await p.$('#tp-clickthru').getAttribute('aria-checked'), 'true');
    const saved = await options(p.$('#tp-saved'));
    assert.deepEqual(saved.map((o) => [o.value, o.label]), [['-1', '-- Saved scripts --'], ['0', 'Intro'], ['1', '#2']]);
    assert.equal(await p.$('#tp-text').getAttribute('placeholder'),
      'Paste or write your script here... The floating teleprompter is excluded from recorded video.');
  });
});

const READY = { lang: 'vi', engine_ready: true, model_ready: true, ready: true, engine_version: '0.3.45', model_version: '0.22', size_mb: 48 };

test('add-on status texts and buttons', async () => {
  const cases = [
    { name: 'not installed', status: undefined,
      text: 'Not installed (~48 MB Engine + Language Model, kept outside Tavrino)', dl: 'Download / Install', del: true },
    { name: 'ready', status: READY, text: 'Ready — Engine v0.3.45 • Model VI v0.22 (48 MB)', dl: 'Update Pack', del: false },
    { name: 'ready, versions and language empty', status: { ...READY, lang: '', engine_version: '', model_version: '', size_mb: 12.5 },
      speech: 'en', text: 'Ready — Engine vlocal • Model EN vlocal (12.5 MB)', dl: 'Update Pack', del: false },
    { name: 'ready but no size: Uninstall stays disabled', status: { ...READY, size_mb: 0 },
      text: 'Ready — Engine v0.3.45 • Model VI v0.22 (0 MB)', del: true },
    { name: 'files present but not ready', status: { ...READY, ready: false, model_ready: false, size_mb: 30 },
      text: 'Not installed (~48 MB Engine + Language Model, kept outside Tavrino)', dl: 'Download / Install', del: false },
    { name: 'ready, Vietnamese', lang: 'vi', status: READY, text: 'Sẵn sàng — Engine v0.3.45 • Model VI v0.22 (48 MB)', dl: 'Cập nhật gói' },
  ];
  for (const c of cases) {
    const state = { lang: c.lang || 'en', config: { teleprompter_speech_lang: c.speech || 'vi' } };
    if (c.status) state.addon_status = c.status;
    const s = snapshot(state);
    if (!c.status) delete s.addon_status;
    await usePage(async (p) => {
      await p.hydrate(s);
      await p.tab('script');
      assert.equal(await p.text('#addon-status'), c.text, c.name);
      if (c.dl) assert.equal(await p.text('#addon-dl'), c.dl, c.name);
      if (c.del !== undefined) assert.equal(await p.$('#addon-del').isDisabled(), c.del, c.name + ': Uninstall disabled');
      assert.equal(await p.text('#addon-sub'), c.lang === 'vi'
        ? 'Chạy 100% offline sau khi tải. Hỗ trợ check cập nhật hoặc nạp trực tiếp file .zip.'
        : 'Runs 100% offline once downloaded. You can also import a .zip pack manually.');
      assert.equal(await isHidden(p.page, '#addon-track'), true);
      assert.equal(await isHidden(p.page, '#addon-cancel'), true);
    });
  }
});

test('add-on progress: busy controls, texts per stage, busy until a hydrate says otherwise', async () => {
  await useHydrated({ addon_status: READY }, 'script', async (p) => {
    const stages = [
      [{ stage: 'extract_engine', pct: 0 }, 'Extract: 0% (0.0 / 0.0 MB)', '0%'],
      [{ stage: 'dl_engine', pct: 25, cur: 12, tot: 48 }, 'Engine: 25% (12.0 / 48.0 MB)', '25%'],
      [{ stage: 'dl_model', pct: 50, cur: 20.25, tot: 40.5 }, 'Model: 50% (20.3 / 40.5 MB)', '50%'],
      [{ stage: 'extract_model', pct: 100, cur: 1, tot: 1 }, 'Extract: 100% (1.0 / 1.0 MB)', '100%'],
    ];
    for (const [prog, text, width] of stages) {
      await p.addonProgress(prog);
      assert.equal(await p.text('#addon-sub'), text);
      assert.equal(await p.$('#addon-fill').evaluate((e) => e.style.width), width);
      assert.equal(await isHidden(p.page, '#addon-track'), false);
      assert.equal(await isHidden(p.page, '#addon-cancel'), false);
      for (const sel of ['#addon-dl', '#addon-chk', '#addon-zip', '#addon-del']) {
        assert.equal(await p.$(sel).isDisabled(), true, sel + ' disabled while busy');
      }
    }
    const s = snapshot({ addon_status: READY }); delete s.addon_busy;
    await p.hydrate(s);
    assert.equal(await isHidden(p.page, '#addon-track'), false, 'a hydrate without addon_busy keeps busy');
    await p.hydrate(snapshot({ addon_status: READY, addon_busy: false }));
    assert.equal(await isHidden(p.page, '#addon-track'), true);
    assert.equal(await isHidden(p.page, '#addon-cancel'), true);
    assert.equal(await p.$('#addon-dl').isDisabled(), false);
    assert.equal(await p.text('#addon-sub'), 'Extract: 100% (1.0 / 1.0 MB)', 'the last progress text stays');
    await p.$('#addon-dl').click();
    assert.equal(await p.text('#addon-sub'), 'Runs 100% offline once downloaded. You can also import a .zip pack manually.');
  });
});

test('add-on update-check texts in both languages', async () => {
  const v = { engine_version: '0.3.46', model_version: '0.23' };
  const cases = [
    ['en', { source: 'manifest', has_update: true, needs_install: false }, 'Available (Server): Engine v0.3.46 • Model v0.23'],
    ['en', { source: 'catalog', has_update: false, needs_install: true }, 'Available (Catalog): Engine v0.3.46 • Model v0.23'],
    ['en', { source: 'manifest', has_update: false, needs_install: false }, 'Up to date (Server).'],
    ['en', { source: 'other', has_update: false, needs_install: false }, 'Up to date (Catalog).'],
    ['vi', { source: 'manifest', has_update: true, needs_install: true }, 'Có bản cập nhật mới: Engine v0.3.46 • Model v0.23 (Server)'],
    ['vi', { source: 'catalog', has_update: false, needs_install: true }, 'Có bản cài đặt: Engine v0.3.46 • Model v0.23 (Catalog)'],
    ['vi', { source: 'catalog', has_update: false, needs_install: false }, 'Đang dùng phiên bản mới nhất (Catalog).'],
  ];
  for (const [lang, res, text] of cases) {
    await useHydrated({ lang }, 'script', async (p) => {
      await p.addonUpdateCheck({ ...res, ...v });
      assert.equal(await p.text('#addon-sub'), text);
    });
  }
});

test('manifest field shows the stored address, or the default when the key is missing', async () => {
  await useHydrated({ config: { teleprompter_addon_manifest_url: 'https://mirror.example/addon.json' } }, 'script', async (p) => {
    assert.equal(await p.$('#addon-manifest').inputValue(), 'https://mirror.example/addon.json');
  });
  await useHydrated({ config: { teleprompter_addon_manifest_url: undefined } }, 'script', async (p) => {
    assert.equal(await p.$('#addon-manifest').inputValue(), 'https://www.marlowbrick.com/downloads/tavrino-speech-addon.json');
  });
});
