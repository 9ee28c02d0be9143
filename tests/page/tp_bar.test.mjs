// The teleprompter's control bar: what it shows for each pushed state and the command each
// control posts.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { closeBrowser, useSidePage, TP_BAR } from './harness.mjs';

after(closeBrowser);

const BAR = { width: 800, height: 42 };
const FULL = { lang: 'en', scrolling: false, speed: 42, opacity: 72, clickThrough: false, syncMode: 'timed', voiceState: 'idle' };
const state = (o = {}) => ({ ...FULL, ...o });

// Everything the bar shows, in one comparable record.
function shown(p) {
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const bg = (id) => getComputedStyle($(id)).backgroundColor;
    const dot = $('dot');
    return {
      play: $('play').textContent.trim(), playBg: bg('play'), playInk: getComputedStyle($('play')).color,
      // Top and Script are icons: their names are what a screen reader and the tooltip say.
      reset: $('reset').getAttribute('aria-label'), resetTip: $('reset').title,
      speedLabel: $('speed-val').textContent, speed: $('speed').value,
      opacityLabel: $('opacity-val').textContent, opacity: $('opacity').value,
      mode: $('mode').textContent.trim(), modeBg: bg('mode'),
      lock: $('lock').textContent.trim(), lockBg: bg('lock'),
      edit: $('edit').getAttribute('aria-label'), editTip: $('edit').title,
      dotShown: getComputedStyle(dot).display !== 'none' && !dot.closest('[hidden]'),
      dot: getComputedStyle(dot).backgroundColor, halo: getComputedStyle(dot).boxShadow,
    };
  });
}

const NEUTRAL = 'rgba(255, 255, 255, 0.1)';
const GREY = 'rgb(148, 163, 184)';

test('on load: Vietnamese texts, timed, the start values, and one tp_bar_ready', async () => {
  await useSidePage(TP_BAR, { viewport: BAR }, async (p) => {
    assert.deepEqual(await p.sentRaw(), ['{"action":"tp_bar_ready"}']);
    const s = await shown(p);
    assert.deepEqual(
      [s.play, s.reset, s.speedLabel, s.speed, s.opacityLabel, s.opacity, s.mode, s.lock, s.edit, s.dotShown],
      ['Chạy', 'Đầu', '42px/s', '42', '72%', '72', 'Tự chạy', 'Xuyên chuột', 'Soạn', false]);
    assert.equal(s.modeBg, NEUTRAL);
    const csp = await p.page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
    assert.equal(csp, "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'");
  });
});

// [name, pushed state, expected members of shown()]
const RENDERS = [
  ['English, paused', state(),
    { play: 'Play', reset: 'Top', resetTip: 'Top', mode: 'Timed', lock: 'Pass-thru', edit: 'Script', editTip: 'Script', playBg: NEUTRAL }],
  ['Vietnamese, scrolling', state({ lang: 'vi', scrolling: true }),
    { play: 'Tạm dừng', reset: 'Đầu', playBg: 'rgb(48, 209, 88)', playInk: 'rgb(5, 46, 22)' }],
  ['unknown language falls back to Vietnamese', state({ lang: 'fr', syncMode: 'voice_vad' }),
    { play: 'Chạy', reset: 'Đầu', mode: 'Cấp 1: Mic', lock: 'Xuyên chuột', edit: 'Soạn' }],
  ['a language named like an object member', state({ lang: 'constructor' }), { play: 'Chạy', mode: 'Tự chạy' }],
  ['speed and opacity', state({ speed: 220, opacity: 15 }), { speedLabel: '220px/s', speed: '220', opacityLabel: '15%', opacity: '15' }],
  ['click-through on', state({ clickThrough: true }), { lock: 'Pass-thru', lockBg: 'rgb(9, 116, 223)' }],
  ['click-through off', state({ clickThrough: false }), { lockBg: NEUTRAL }],
  ['voice mode, English', state({ syncMode: 'voice_vad' }), { mode: 'L1 Voice', modeBg: 'rgba(175, 82, 222, 0.78)', dotShown: true, dot: GREY }],
  ['follow mode, Vietnamese', state({ lang: 'vi', syncMode: 'speech_follow', voiceState: 'loading' }),
    { mode: 'Cấp 2: Bám chữ', modeBg: 'rgba(9, 116, 223, 0.88)', dotShown: true, dot: 'rgb(191, 90, 242)' }],
  ['unknown mode: timed text, neutral, grey dot', state({ syncMode: 'karaoke' }), { mode: 'Timed', modeBg: NEUTRAL, dotShown: true, dot: GREY }],
  ['a mode named like an object member', state({ syncMode: 'toString' }), { mode: 'Timed', modeBg: NEUTRAL, dotShown: true }],
  // The dot: hidden in timed mode whatever the voice state, else coloured by it.
  ['timed hides a speaking dot', state({ syncMode: 'timed', voiceState: 'speaking' }), { dotShown: false }],
  ['dot idle', state({ syncMode: 'voice_vad', voiceState: 'idle' }), { dotShown: true, dot: GREY, halo: 'none' }],
  ['dot waiting', state({ syncMode: 'voice_vad', voiceState: 'waiting' }), { dotShown: true, dot: 'rgb(245, 158, 11)' }],
  ['dot speaking, with its halo', state({ syncMode: 'speech_follow', voiceState: 'speaking' }), { dotShown: true, dot: 'rgb(48, 209, 88)' }],
  ['dot in an unknown voice state', state({ syncMode: 'voice_vad', voiceState: 'shouting' }), { dotShown: true, dot: GREY, halo: 'none' }],
];

for (const [name, push, expect] of RENDERS) {
  test(`render: ${name}`, async () => {
    await useSidePage(TP_BAR, { viewport: BAR }, async (p) => {
      await p.hydrate(push);
      const s = await shown(p);
      for (const [k, v] of Object.entries(expect)) assert.equal(s[k], v, k);
      if (push.voiceState === 'speaking' && push.syncMode !== 'timed') assert.match(s.halo, / 0px 0px 3px$/);
    });
  });
}

test('a push holding only voiceState changes the dot and nothing else', async () => {
  await useSidePage(TP_BAR, { viewport: BAR }, async (p) => {
    await p.hydrate(state({ syncMode: 'voice_vad', scrolling: true, speed: 130, opacity: 40, clickThrough: true }));
    const before = await shown(p);
    await p.hydrate({ voiceState: 'speaking' });
    const after = await shown(p);
    assert.equal(after.dot, 'rgb(48, 209, 88)');
    delete before.dot; delete before.halo; delete after.dot; delete after.halo;
    assert.deepEqual(after, before);
  });
});

test('a call without a payload, or with null, leaves the bar as it was', async () => {
  await useSidePage(TP_BAR, { viewport: BAR }, async (p) => {
    await p.hydrate(state({ scrolling: true }));
    const before = await shown(p);
    await p.host('window.__tpBar && window.__tpBar.hydrate();');
    await p.hydrate(null);
    assert.deepEqual(await shown(p), before);
  });
});

const cmd = (action, fields) => ({ action, ...fields });

// [name, user action, expected commands, expected members of shown() afterwards]
const CONTROLS = [
  ['grip, left button', (p) => p.$('#grip').click(), [cmd('tp_bar_drag')]],
  ['grip, right button does nothing', (p) => p.$('#grip').click({ button: 'right' }), []],
  ['Play', (p) => p.$('#play').click(), [cmd('tp_toggle_play')], { play: 'Play' }],
  ['Top', (p) => p.$('#reset').click(), [cmd('tp_reset')]],
  ['mode pill', (p) => p.$('#mode').click(), [cmd('tp_cycle_mode')], { mode: 'Timed' }],
  ['lock pill', (p) => p.$('#lock').click(), [cmd('tp_toggle_lock')], { lockBg: NEUTRAL }],
  ['Script', (p) => p.$('#edit').click(), [cmd('tp_open_editor')]],
  ['close', (p) => p.$('#close').click(), [cmd('tp_close')]],
  ['speed slider set', (p) => p.$('#speed').fill('100'), [cmd('tp_set_speed', { value: 100 })], { speedLabel: '100px/s' }],
  ['speed slider, one command per step', async (p) => {
    await p.$('#speed').focus();
    for (let i = 0; i < 3; i++) await p.page.keyboard.press('ArrowRight');
  }, [43, 44, 45].map((value) => cmd('tp_set_speed', { value })), { speedLabel: '45px/s', speed: '45' }],
  ['speed slider at its top end', async (p) => { await p.$('#speed').focus(); await p.page.keyboard.press('End'); },
    [cmd('tp_set_speed', { value: 220 })], { speedLabel: '220px/s' }],
  ['opacity slider set', (p) => p.$('#opacity').fill('90'), [cmd('tp_set_opacity', { value: 90 })], { opacityLabel: '90%' }],
  ['opacity slider at its bottom end', async (p) => { await p.$('#opacity').focus(); await p.page.keyboard.press('Home'); },
    [cmd('tp_set_opacity', { value: 15 })], { opacityLabel: '15%', opacity: '15' }],
];

for (const [name, act, expect, after] of CONTROLS) {
  test(`control: ${name}`, async () => {
    await useSidePage(TP_BAR, { viewport: BAR }, async (p) => {
      await p.hydrate(state());
      await p.clearSent();
      await act(p);
      assert.deepEqual(await p.sent(), expect);
      // The bar shows the host's state: only the sliders change what it shows by themselves.
      const gap = await p.$('.spacer').boundingBox();
      await p.page.mouse.move(gap.x + gap.width / 2, 21);
      const s = await shown(p);
      for (const [k, v] of Object.entries(after || {})) assert.equal(s[k], v, k);
    });
  });
}

test('commands are posted as compact JSON objects', async () => {
  await useSidePage(TP_BAR, { viewport: BAR }, async (p) => {
    await p.clearSent();
    await p.$('#opacity').fill('33');
    await p.$('#play').click();
    assert.deepEqual(await p.sentRaw(), ['{"action":"tp_set_opacity","value":33}', '{"action":"tp_toggle_play"}']);
  });
});

test('a voice-state push while a slider moved keeps the slider where the user left it', async () => {
  await useSidePage(TP_BAR, { viewport: BAR }, async (p) => {
    await p.hydrate(state({ syncMode: 'voice_vad' }));
    await p.$('#speed').fill('150');
    await p.hydrate({ voiceState: 'waiting' });
    const s = await shown(p);
    assert.deepEqual([s.speedLabel, s.speed, s.dot], ['150px/s', '150', 'rgb(245, 158, 11)']);
  });
});

test('layout: one 42 px row on a transparent page, items in order, close always in view', async () => {
  for (const width of [500, 640, 1400]) {
    await useSidePage(TP_BAR, { viewport: { width, height: 42 } }, async (p) => {
      await p.hydrate(state({ lang: 'vi', scrolling: true, syncMode: 'speech_follow', voiceState: 'speaking' }));
      const g = await p.page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const ids = ['grip', 'play', 'reset', 'speed', 'opacity', 'mode', 'lock', 'edit', 'close'];
        return {
          page: [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor],
          bar: box('bar').toJSON(), barBg: getComputedStyle(document.getElementById('bar')).backgroundColor,
          lefts: ids.map((id) => box(id).left), items: Object.fromEntries(ids.map((id) => [id, box(id).toJSON()])),
        };
      });
      assert.deepEqual(g.page, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
      assert.equal(g.barBg, 'rgba(18, 22, 32, 0.86)');
      assert.deepEqual([g.bar.width, g.bar.height], [width, 42]);
      assert.deepEqual(g.lefts, [...g.lefts].sort((a, b) => a - b), 'left to right in the listed order');
      assert.ok(g.items.close.right <= width, `close inside at ${width}`);
      assert.deepEqual([g.items.close.width, g.items.close.height], [26, 26]);
      assert.equal(g.items.play.height, 28);
      assert.equal(g.items.speed.width, 64);
      assert.equal(g.items.grip.left >= 0, true);
    });
  }
});

// At the window's default width every label shows whole, in both languages and every state: a
// long one folds onto two lines inside its pill rather than ending in an ellipsis.
test('layout: at the default 640 px every label is whole, in both languages and every state', async () => {
  const STATES = [];
  for (const lang of ['en', 'vi'])
    for (const scrolling of [false, true])
      for (const syncMode of ['timed', 'voice_vad', 'speech_follow'])
        STATES.push(state({ lang, scrolling, syncMode, clickThrough: scrolling, speed: 220, voiceState: 'speaking' }));
  await useSidePage(TP_BAR, { viewport: { width: 640, height: 42 } }, async (p) => {
    for (const push of STATES) {
      await p.hydrate(push);
      const g = await p.page.evaluate(() => {
        const bar = document.getElementById('bar').getBoundingClientRect();
        const items = [...document.querySelectorAll('#bar button, #bar .lbl, #bar .val')];
        return items.map((el) => {
          const r = el.getBoundingClientRect();
          const pill = el.closest('button')?.getBoundingClientRect() ?? r;
          return {
            id: el.id, text: el.textContent, name: el.getAttribute('aria-label') ?? '',
            scrollW: el.scrollWidth, clientW: el.clientWidth, scrollH: el.scrollHeight, clientH: el.clientHeight,
            inBar: r.left >= bar.left && r.right <= bar.right && r.top >= bar.top && r.bottom <= bar.bottom,
            inPill: r.left >= pill.left && r.right <= pill.right && r.top >= pill.top && r.bottom <= pill.bottom,
          };
        });
      });
      const where = `${push.lang}, ${push.scrolling ? 'playing' : 'paused'}, ${push.syncMode}`;
      for (const e of g) {
        assert.ok(e.scrollW <= e.clientW, `${where}: #${e.id} "${e.text}" cut across (${e.scrollW} > ${e.clientW})`);
        assert.ok(e.scrollH <= e.clientH, `${where}: #${e.id} "${e.text}" cut below (${e.scrollH} > ${e.clientH})`);
        assert.ok(e.inBar && e.inPill, `${where}: #${e.id} "${e.text}" outside its place`);
        if (e.id && !e.id.endsWith('-text') && !e.id.endsWith('-val'))
          assert.ok(e.text.trim() || e.name, `${where}: #${e.id} has neither a label nor a name`);
      }
    }
  });
});

test('the page stands alone: no external resources', () => {
  const html = readFileSync(TP_BAR.file, 'utf8');
  assert.doesNotMatch(html, /<(link|img|iframe)\b|@import|url\(|src=/i);
});
