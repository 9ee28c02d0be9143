// The teleprompter's script canvas: word splitting, appearance, and the frame-by-frame scrolling,
// run on playwright's clock so that page time moves only when a case says so.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { closeBrowser, useSidePage, TP_CANVAS } from './harness.mjs';

after(closeBrowser);

const WIN = { width: 640, height: 240 };
const TALL = { width: 640, height: 400 };
const HIGHLIGHT = 'rgb(125, 211, 252)';
const PLACEHOLDER = '(Chưa có nội dung kịch bản)';

// 40 short lines of 7 words each: line k holds the words 7k … 7k + 6, and none wraps.
const LINES = 40;
const LONG = Array.from({ length: LINES }, (_, k) => `Dòng số ${k}: xin chào các bạn.`).join('\n');
const FULL = { text: LONG, speed: 42, opacity: 72, fontSize: 20, clickThrough: false, scrolling: false,
  syncMode: 'timed', voiceSpeaking: false, resetPos: true };
const push = (o = {}) => ({ ...FULL, ...o });

// A canvas on the clock, pushed `state` as the host does after tp_canvas_ready, laid out, commands
// cleared.
async function useCanvas(state, fn, { viewport = WIN } = {}) {
  await useSidePage(TP_CANVAS, { viewport, clock: true }, async (p) => {
    if (state) {
      await p.hydrate(state);
      await p.page.clock.runFor(20);
    }
    await p.clearSent();
    await fn(p);
  });
}

const read = (p) => p.page.evaluate(() => {
  const t = window.__tpCanvasTest;
  return { scrollY: t.scrollY, maxScroll: t.maxScroll, targetY: t.targetY, scrolling: t.state.scrolling };
});

// Indices of the words drawn in the highlight colour once its colour change has finished.
const highlighted = (p) => p.page.evaluate((hl) => {
  for (const a of document.getAnimations()) a.finish();
  return [...document.querySelectorAll('#text [data-i]')]
    .filter((e) => getComputedStyle(e).color === hl).map((e) => Number(e.dataset.i));
}, HIGHLIGHT);

const actions = async (p) => (await p.sent()).map((c) => c.action);

// Where the text is drawn: its top and bottom, and the viewport's, in window coordinates.
const geometry = (p, idx) => p.page.evaluate((i) => {
  const r = (el) => el.getBoundingClientRect();
  const word = document.querySelector(`#text [data-i="${i}"]`);
  return { text: r(document.getElementById('text')).toJSON(), viewport: r(document.getElementById('viewport')).toJSON(),
    guide: r(document.getElementById('guide')).toJSON(), word: word && r(word).toJSON() };
}, idx);

const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg}: ${a} vs ${b}`);

// One wheel turn at the window's middle; resolves once the page has had the event (a listener
// added after the page's own counts it).
async function wheel(p, dy) {
  const n = await p.page.evaluate(() => {
    if (!window.__wheelSeen) {
      window.__wheelSeen = true;
      window.__wheels = 0;
      window.addEventListener('wheel', () => { window.__wheels += 1; }, { passive: true });
    }
    return window.__wheels;
  });
  await p.page.mouse.move(WIN.width / 2, WIN.height / 2);
  await p.page.mouse.wheel(0, dy);
  await p.page.waitForFunction((k) => window.__wheels > k, n);
}

test('on load: one tp_canvas_ready, the strict policy, a transparent page, the first-paint look', async () => {
  await useSidePage(TP_CANVAS, { viewport: WIN }, async (p) => {
    assert.deepEqual(await p.sentRaw(), ['{"action":"tp_canvas_ready"}']);
    const csp = await p.page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
    assert.equal(csp, "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'");
    const look = await p.page.evaluate(() => {
      const cs = (id) => getComputedStyle(document.getElementById(id));
      return [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor,
        cs('panel').backgroundColor, cs('panel').borderTopColor, cs('guide').height];
    });
    assert.deepEqual(look, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'rgba(11, 15, 26, 0.72)', 'rgba(255, 255, 255, 0.26)', '42px']);
  });
});

// [name, text, words in order]; the text shown is the trimmed text, markup included, as text.
const WORDS = [
  ['Vietnamese with diacritics', 'Xin chào các bạn, hôm nay ĐƯỢC nghỉ!', ['Xin', 'chào', 'các', 'bạn', 'hôm', 'nay', 'ĐƯỢC', 'nghỉ']],
  ['numbers and underscores', 'Năm 2024: 3,5 triệu_người (x_1)', ['Năm', '2024', '3', '5', 'triệu_người', 'x_1']],
  ['other scripts and number forms', 'Giá ½ — ٣ 日本語 café', ['Giá', '½', '٣', '日本語', 'café']],
  ['line breaks and runs of spaces kept', '  Một   hai\n\nba\tbốn  \n', ['Một', 'hai', 'ba', 'bốn']],
  ['markup is text', '<b>đậm</b> & "x" <img src=y>', ['b', 'đậm', 'b', 'x', 'img', 'src', 'y']],
  ['empty text shows the placeholder', '', ['Chưa', 'có', 'nội', 'dung', 'kịch', 'bản']],
  ['white space only shows the placeholder', ' \n\t \n', ['Chưa', 'có', 'nội', 'dung', 'kịch', 'bản']],
];

for (const [name, text, words] of WORDS) {
  test(`words: ${name}`, async () => {
    await useCanvas(push({ text }), async (p) => {
      const got = await p.page.evaluate(() => {
        const el = document.getElementById('text');
        return { shown: el.textContent, words: [...el.querySelectorAll('[data-i]')].map((w) => [Number(w.dataset.i), w.textContent]),
          elements: el.querySelectorAll('*:not(.block)').length };
      });
      assert.equal(got.shown, text.trim() || PLACEHOLDER);
      assert.deepEqual(got.words, words.map((w, i) => [i, w]));
      assert.equal(got.elements, words.length, 'only the words are elements');
    });
  });
}

// [opacity, panel alpha, border alpha]
const OPACITY = [[15, 0.138, 0.1], [72, 0.662, 0.252], [95, 0.874, 0.28]];

// Colours keep 8 bits of alpha and print it short, so the shown alpha is within a step of the exact one.
const alpha = (rgba) => Number(/rgba?\((?:[\d.]+, ){3}([\d.]+)\)/.exec(rgba)?.[1] ?? 1);

for (const [opacity, panel, border] of OPACITY) {
  test(`appearance: opacity ${opacity} gives panel ${panel} and border ${border}`, async () => {
    await useCanvas(push({ opacity }), async (p) => {
      const c = await p.page.evaluate(() => {
        const s = getComputedStyle(document.getElementById('panel'));
        return [s.backgroundColor, s.borderTopColor, s.borderLeftColor, s.borderBottomColor];
      });
      assert.match(c[0], /^rgba\(11, 15, 26, /);
      near(alpha(c[0]), panel, 1 / 255, 'panel alpha');
      for (const edge of c.slice(1)) {
        assert.match(edge, /^rgba\(255, 255, 255, /);
        near(alpha(edge), border, 1 / 255, 'border alpha');
      }
    });
  });
}

// [font size, guide band height]
for (const [fontSize, band] of [[14, 36], [20, 38], [38, 72]]) {
  test(`appearance: font size ${fontSize} gives a ${band} px guide band`, async () => {
    await useCanvas(push({ fontSize }), async (p) => {
      const c = await p.page.evaluate(() => [getComputedStyle(document.getElementById('text')).fontSize,
        getComputedStyle(document.getElementById('guide')).height]);
      assert.deepEqual(c, [`${fontSize}px`, `${band}px`]);
    });
  });
}

test('a script shorter than 65 % of the viewport never scrolls and never reports the end', async () => {
  await useCanvas(push({ text: 'Một dòng thôi.', scrolling: true, speed: 220 }), async (p) => {
    await p.page.clock.runFor(3000);
    assert.deepEqual(await read(p), { scrollY: 0, maxScroll: 0, targetY: null, scrolling: true });
    assert.deepEqual(await p.sent(), []);
  }, { viewport: TALL });
});

// [mode, speaking, whether the end is reported]
const ENDS = [['timed', false, true], ['voice_vad', true, true], ['speech_follow', false, false]];

for (const [syncMode, voiceSpeaking, reported] of ENDS) {
  test(`end of the script in ${syncMode}: ${reported ? 'reported once' : 'never reported'}`, async () => {
    // In the tall window the last line's target lies past the end, so follow mode aims at the end.
    await useCanvas(push({ text: LONG.split('\n').slice(0, 20).join('\n'), scrolling: true, speed: 220, syncMode, voiceSpeaking }), async (p) => {
      if (syncMode === 'speech_follow') await p.call('scrollToWord', 20 * 7 - 1);
      await p.page.clock.runFor(5000);
      const s = await read(p);
      assert.ok(s.maxScroll > 100, 'the script is long enough to scroll');
      assert.equal(s.scrollY, s.maxScroll);
      assert.deepEqual(await actions(p), reported ? ['tp_reached_end'] : []);
      assert.equal(s.scrolling, !reported, 'scrolling stops at the end');
      // At the end the bottom of the text sits at 65 % of the viewport's height.
      const g = await geometry(p);
      near(g.text.bottom, g.viewport.top + 0.65 * g.viewport.height, 0.5, 'text bottom');
      await p.page.clock.runFor(2000);
      assert.deepEqual(await actions(p), reported ? ['tp_reached_end'] : []);
    }, { viewport: TALL });
  });
}

// [name, pushed state, then (p) before the second span, scroll after 1 s, scroll after 2 s]
const MOVES = [
  ['timed at 42 px/s', {}, null, 42, 84],
  ['timed at 42 px/s is the same in larger type', { fontSize: 38 }, null, 42, 84],
  ['timed at 200 px/s', { speed: 200 }, null, 200, 400],
  ['voice mode while silent, then speaking', { syncMode: 'voice_vad' }, (p) => p.call('setVoiceSpeaking', true), 0, 42],
  ['voice mode while speaking, then silent', { syncMode: 'voice_vad', voiceSpeaking: true }, (p) => p.call('setVoiceSpeaking', false), 42, 42],
  ['paused', { scrolling: false }, null, 0, 0],
  ['an unknown mode', { syncMode: 'karaoke' }, null, 0, 0],
  ['follow mode without a matched word', { syncMode: 'speech_follow' }, null, 0, 0],
];

for (const [name, state, between, first, second] of MOVES) {
  test(`scroll: ${name}`, async () => {
    await useCanvas(push({ ...state, scrolling: false }), async (p) => {
      await p.hydrate(push({ scrolling: true, ...state, resetPos: false }));
      await p.page.clock.runFor(1000);
      // One frame of the second is still to come when the span ends, so allow for one frame.
      const one = (await read(p)).scrollY;
      assert.ok(one <= first + 1e-6 && one >= first * (1 - 0.02), `after 1 s: ${one}, want ${first}`);
      if (between) await between(p);
      await p.page.clock.runFor(1000);
      const two = (await read(p)).scrollY;
      assert.ok(two <= second + 1e-6 && two >= second - first * 0.02 - (second - first) * 0.02, `after 2 s: ${two}, want ${second}`);
      assert.deepEqual(await p.sent(), []);
    });
  });
}

test('a stalled page resumes with at most 0.5 s of scroll', async () => {
  await useCanvas(push({ scrolling: true, speed: 100 }), async (p) => {
    await p.page.clock.runFor(500);
    const before = (await read(p)).scrollY;
    await p.page.clock.fastForward(5000);
    near((await read(p)).scrollY - before, 50, 1e-6, 'one frame after a 5 s stall');
  });
});

// A page that draws few frames (a long script on a slow machine) keeps the pace: each frame
// moves by the time since the last one.
test('few frames a second still scroll at the set speed', async () => {
  await useCanvas(push({ text: LONG.repeat(4), scrolling: true, speed: 100 }), async (p) => {
    await p.page.clock.runFor(100);
    const before = (await read(p)).scrollY;
    for (let i = 0; i < 8; i++) await p.page.clock.fastForward(250);  // one frame each, 4 a second
    near((await read(p)).scrollY - before, 200, 1e-6, '2 s at 4 frames a second');
  });
});

// A long script is laid out in small blocks cut after line breaks, so a frame never walks the
// whole script; the blocks hold the text as it is, and every line, empty ones too, sits where one
// block of text would put it.
test('a long script: small blocks holding the whole text, every line in its place', async () => {
  const line = 'Good morning everyone, today we look at the release.\n';
  const big = line.repeat(Math.ceil(1e6 / line.length)).trim();
  await useCanvas(push({ text: big }), async (p) => {
    const b = await p.page.evaluate(() => {
      const blocks = [...document.querySelectorAll('#text > .block')];
      return { count: blocks.length, longest: Math.max(...blocks.map((e) => e.textContent.length)),
        whole: document.getElementById('text').textContent, words: document.querySelectorAll('#text [data-i]').length };
    });
    assert.ok(b.count >= 400, `${b.count} blocks`);
    assert.ok(b.longest <= 2000 + line.length, `longest block ${b.longest}`);
    assert.equal(b.whole, big);
    assert.equal(b.words, big.match(/[\p{L}\p{N}_]+/gu).length);
  });
  // Short lines, none wrapping, every fifth one empty: line k lies 30 k px below line 0 (20 px font).
  const lines = Array.from({ length: 400 }, (_, k) => (k % 5 === 4 ? '' : `Dòng ${k} ở đây.`));
  await useCanvas(push({ text: lines.join('\n'), fontSize: 20 }), async (p) => {
    const tops = await p.page.evaluate(() => [...document.querySelectorAll('#text [data-i]')]
      .filter((w) => w.textContent === 'Dòng').map((w) => w.offsetTop));
    const want = lines.map((t, k) => [t, tops[0] + 30 * k]).filter(([t]) => t).map(([, top]) => top);
    assert.ok((await p.page.evaluate(() => document.querySelectorAll('#text > .block').length)) > 1);
    assert.deepEqual(tops, want);
  });
});

test('follow mode: moves to the matched word below the guide band, never past it, never back', async () => {
  await useCanvas(push({ scrolling: true, syncMode: 'speech_follow' }), async (p) => {
    const word = 7 * 20;
    await p.call('scrollToWord', word);
    const { targetY } = await read(p);
    assert.ok(targetY > 300, `target ${targetY}`);
    assert.deepEqual(await highlighted(p), [word]);
    const seen = [];
    for (let i = 0; i < 40; i++) {
      await p.page.clock.runFor(25);
      seen.push((await read(p)).scrollY);
    }
    assert.deepEqual(seen, [...seen].sort((a, b) => a - b), 'never backwards');
    assert.ok(seen.every((y) => y <= targetY), 'never past the target');
    assert.ok(seen[3] > 42 * 0.1 * 2.2, `catches up faster than the set speed: ${seen[3]}`);
    assert.equal(seen.at(-1), targetY, 'reaches the target');
    // The matched word's top sits just above the guide band's top.
    const g = await geometry(p, word);
    near(g.word.top, g.guide.top - 2, 1.5, 'word top');

    // A word above the current position is highlighted, but the script stays.
    await p.call('scrollToWord', 7 * 5);
    await p.page.clock.runFor(500);
    assert.deepEqual(await highlighted(p), [7 * 5]);
    assert.equal((await read(p)).scrollY, targetY);
    // Indices without a word change nothing.
    for (const idx of [LINES * 7, -1, 1.5]) await p.call('scrollToWord', idx);
    assert.deepEqual(await highlighted(p), [7 * 5]);
    assert.equal((await read(p)).targetY, targetY);
  });
});

test('follow mode closes a small gap at no less than 2.2 times the set speed', async () => {
  await useCanvas(push({ speed: 220, syncMode: 'speech_follow' }), async (p) => {
    const word = 7 * 12;
    await p.call('scrollToWord', word);
    const { targetY } = await read(p);
    // Stand 30 px short of the word's target, then match it again while scrolling.
    await p.call('reset');
    await wheel(p, (targetY - 30) / 0.45);
    near((await read(p)).scrollY, targetY - 30, 0.01, 'start');
    await p.hydrate(push({ speed: 220, syncMode: 'speech_follow', scrolling: true, resetPos: false }));
    await p.call('scrollToWord', word);
    // 30 px at 2.2 × 220 px/s take 62 ms; at the plain speed (or by the gap's share alone) over 100.
    await p.page.clock.runFor(100);
    assert.equal((await read(p)).scrollY, targetY);
  });
});

test('follow mode does not move while paused, and a word near the end aims at the end', async () => {
  await useCanvas(push({ syncMode: 'speech_follow' }), async (p) => {
    await p.call('scrollToWord', LINES * 7 - 1);
    const s = await read(p);
    assert.equal(s.targetY, s.maxScroll);
    await p.page.clock.runFor(1000);
    assert.equal((await read(p)).scrollY, 0);
    await p.hydrate(push({ syncMode: 'speech_follow', scrolling: true, resetPos: false }));
    await p.page.clock.runFor(2000);
    assert.equal((await read(p)).scrollY, s.maxScroll);
    assert.deepEqual(await p.sent(), []);
  }, { viewport: TALL });
});

test('wheel: scrolls 0.45 px per unit within the script and drops the follow target', async () => {
  await useCanvas(push({ scrolling: true, syncMode: 'speech_follow' }), async (p) => {
    await p.call('scrollToWord', 7 * 20);
    await wheel(p, 100);
    let s = await read(p);
    near(s.scrollY, 45, 1e-6, 'wheel 100');
    assert.equal(s.targetY, null);
    await p.page.clock.runFor(1000);
    assert.equal((await read(p)).scrollY, 45, 'no target, no movement');
    // The next matched word sets a new target.
    await p.call('scrollToWord', 7 * 10);
    await p.page.clock.runFor(1000);
    s = await read(p);
    assert.ok(s.scrollY > 45 && s.scrollY === s.targetY, `moved to ${s.scrollY}`);
    // Back up past the top, down past the end.
    await wheel(p, -100000);
    assert.equal((await read(p)).scrollY, 0);
    await wheel(p, 100000);
    s = await read(p);
    assert.equal(s.scrollY, s.maxScroll);
    assert.deepEqual(await p.sent(), []);
  });
});

// [dx, dy, width, height] from a 640 × 240 window
const DRAGS = [[100, 50, 740, 290], [-500, -500, 460, 130], [2000, 2000, 1400, 720], [-180, -110, 460, 130], [-1, 481, 639, 720]];

test('grip: dragging sends tp_resize on every move, rounded and clamped; release ends it', async () => {
  await useCanvas(push(), async (p) => {
    const box = await p.$('#grip').boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await p.page.mouse.move(x, y);
    await p.page.mouse.down();
    for (const [dx, dy] of DRAGS) await p.page.mouse.move(x + dx, y + dy);
    await p.page.mouse.up();
    await p.page.mouse.move(x + 30, y + 30);
    assert.deepEqual(await p.sent(), DRAGS.map(([, , width, height]) => ({ action: 'tp_resize', width, height })));

    // The right button does not start a resize.
    await p.clearSent();
    await p.page.mouse.move(x, y);
    await p.page.mouse.down({ button: 'right' });
    await p.page.mouse.move(x + 50, y + 50);
    await p.page.mouse.up({ button: 'right' });
    assert.deepEqual(await p.sent(), []);
  });
});

// On a scaled desktop the page is zoomed to its design size: the window is `ratio` screen units
// per CSS pixel, and the pointer's screen movement is converted to CSS pixels before it is sent.
test('grip: a scaled window converts the pointer movement to CSS pixels', async () => {
  for (const [ratio, dx, dy, width, height] of [[1.5, 150, 90, 740, 300], [2, 100, -50, 690, 215], [1, 30, 30, 670, 270]]) {
    await useCanvas(push(), async (p) => {
      await p.page.evaluate((r) => Object.defineProperty(window, 'outerWidth', { get: () => window.innerWidth * r }), ratio);
      const box = await p.$('#grip').boundingBox();
      const x = box.x + box.width / 2, y = box.y + box.height / 2;
      await p.page.mouse.move(x, y);
      await p.page.mouse.down();
      await p.page.mouse.move(x + dx, y + dy);
      await p.page.mouse.up();
      assert.deepEqual(await p.sent(), [{ action: 'tp_resize', width, height }], `ratio ${ratio}`);
    });
  }
});

test('click-through: the grip is hidden, the wheel and the grip do nothing; off again restores both', async () => {
  await useCanvas(push({ clickThrough: true }), async (p) => {
    assert.equal(await p.$('#grip').isVisible(), false);
    const x = WIN.width - 14, y = WIN.height - 14;
    await p.page.mouse.move(x, y);
    await p.page.mouse.down();
    await p.page.mouse.move(x + 80, y + 80);
    await p.page.mouse.up();
    await wheel(p, 200);
    assert.equal((await read(p)).scrollY, 0);
    await p.hydrate(push({ clickThrough: false, resetPos: false }));
    assert.equal(await p.$('#grip').isVisible(), true);
    await wheel(p, 100);
    near((await read(p)).scrollY, 45, 1e-6, 'the wheel after click-through');
    assert.deepEqual(await p.sent(), []);
  });
});

test('a larger window lowers maxScroll and pulls the offset back into it', async () => {
  await useCanvas(push({ text: LONG.split('\n').slice(0, 12).join('\n') }), async (p) => {
    await wheel(p, 100000);
    const before = await read(p);
    assert.ok(before.scrollY > 0 && before.scrollY === before.maxScroll);
    await p.page.setViewportSize({ width: 640, height: 720 });
    await p.page.waitForFunction((m) => window.__tpCanvasTest.maxScroll < m, before.maxScroll);
    const s = await read(p);
    near(before.maxScroll - s.maxScroll, 0.65 * 480, 0.5, 'maxScroll follows the viewport height');
    assert.equal(s.scrollY, s.maxScroll);
    const g = await geometry(p);
    near(g.text.bottom, g.viewport.top + 0.65 * g.viewport.height, 0.5, 'text bottom');
  });
});

test('pushes: a new text keeps the offset (clamped), a settings push keeps the highlight, resetPos and reset() go to the top', async () => {
  await useCanvas(push(), async (p) => {
    await wheel(p, 400);
    await p.call('scrollToWord', 7 * 6);
    assert.deepEqual(await highlighted(p), [42]);

    // Only settings: the words stay (and the highlight with them), the offset stays.
    await p.hydrate(push({ speed: 80, opacity: 30, resetPos: false }));
    await p.page.clock.runFor(20);
    assert.deepEqual(await highlighted(p), [42]);
    assert.equal((await read(p)).scrollY, 180);

    // A longer text: rebuilt, the highlight gone, the offset kept.
    await p.hydrate(push({ text: LONG + '\nThêm một dòng.', resetPos: false }));
    await p.page.clock.runFor(20);
    assert.deepEqual(await highlighted(p), []);
    assert.equal((await read(p)).scrollY, 180);

    // A bigger font: rebuilt, offset kept.
    await p.hydrate(push({ text: LONG + '\nThêm một dòng.', fontSize: 30, resetPos: false }));
    await p.page.clock.runFor(20);
    assert.equal((await read(p)).scrollY, 180);

    // A short text: the offset is clamped to its maxScroll.
    const short = LONG.split('\n').slice(0, 5).join('\n');
    await p.hydrate(push({ text: short, fontSize: 20, resetPos: false }));
    await p.page.clock.runFor(20);
    let s = await read(p);
    assert.ok(s.maxScroll > 0 && s.maxScroll < 180, `maxScroll ${s.maxScroll}`);
    assert.equal(s.scrollY, s.maxScroll);

    // resetPos with the same text goes back to the top.
    await p.hydrate(push({ text: short, resetPos: true }));
    await p.page.clock.runFor(20);
    s = await read(p);
    assert.deepEqual([s.scrollY, s.targetY], [0, null]);

    // reset(): top, no target, no highlight.
    await wheel(p, 100);
    await p.call('scrollToWord', 7 * 3);
    s = await read(p);
    assert.ok(s.targetY > s.scrollY, 'a target to drop');
    await p.call('reset');
    s = await read(p);
    assert.deepEqual([s.scrollY, s.targetY], [0, null]);
    assert.deepEqual(await highlighted(p), []);
    const g = await geometry(p);
    near(g.text.top, g.viewport.top, 0.01, 'drawn at the top');
    assert.deepEqual(await p.sent(), []);
  });
});

test('a call without a payload, or with null, changes nothing', async () => {
  await useCanvas(push({ opacity: 40 }), async (p) => {
    const look = () => p.page.evaluate(() => [document.getElementById('text').innerHTML, getComputedStyle(document.getElementById('panel')).backgroundColor]);
    const before = await look();
    await p.host('window.__tpCanvas && window.__tpCanvas.hydrate();');
    await p.hydrate(null);
    assert.deepEqual(await look(), before);
  });
});

test('the page stands alone: no external resources', () => {
  const html = readFileSync(TP_CANVAS.file, 'utf8');
  assert.doesNotMatch(html, /<(link|img|iframe)\b|@import|url\(|src=/i);
});
