// Keyboard use, accessible names, focus rings, and a layout that fits the window at the small
// and the large size: nothing sticks out sideways and long names are cut with an ellipsis.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, usePage, useHydrated, snapshot, DESIGN, SMALL, LARGE, LIBRARY, WINDOWS } from './harness.mjs';

after(closeBrowser);

const TABS = ['record', 'script', 'library', 'settings'];
// The main window's minimum size (logical pixels): the layout has to hold down to it.
const MINIMUM = { width: 400, height: 480 };
const BUSY = { recording: true, elapsed_sec: 42, update_version: '3.2.0',
  config: { capture_mode: 'window', teleprompter_enabled: true } };

test('every shown button is reached by Tab and shows a focus ring', async () => {
  await usePage(async (p) => {
    await p.hydrate(snapshot(BUSY));
    for (const tab of TABS) {
      await p.tab(tab);
      if (tab === 'script') await p.addonProgress({ stage: 'dl_model', pct: 30, cur: 3, tot: 10 });
      await p.page.evaluate(() => document.activeElement?.blur());
      const reached = new Map();
      for (let i = 0; i < 150; i++) {
        await p.page.keyboard.press('Tab');
        const f = await p.page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return null;
          if (!el.id) el.id = 'anon-' + Math.random().toString(36).slice(2);
          const cs = getComputedStyle(el);
          const ring = (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== 'none';
          return { id: el.id, ring, visible: el.matches(':focus-visible') };
        });
        if (!f) continue;
        if (reached.has(f.id)) break;
        reached.set(f.id, f);
      }
      // The tab bar is one stop (its selected tab); the arrow keys reach the others.
      const buttons = await p.page.evaluate(() => [...document.querySelectorAll('button')]
        .filter((b) => b.getClientRects().length && !b.disabled && getComputedStyle(b).visibility !== 'hidden')
        .filter((b) => !(b.getAttribute('role') === 'tab' && b.getAttribute('aria-selected') !== 'true'))
        .map((b) => { if (!b.id) b.id = 'anon-' + Math.random().toString(36).slice(2); return b.id; }));
      const missed = buttons.filter((id) => !reached.has(id));
      assert.deepEqual(missed, [], `${tab}: buttons Tab does not reach`);
      const tabStops = [...reached.keys()].filter((id) => id.startsWith('tab-'));
      assert.deepEqual(tabStops, ['tab-' + tab], `${tab}: the tab bar is one Tab stop, the selected tab`);
      const noRing = buttons.filter((id) => !(reached.get(id)?.ring && reached.get(id)?.visible));
      assert.deepEqual(noRing, [], `${tab}: buttons without a visible focus ring`);
    }
  });
});

test('every button has an accessible name; icon-only ones an aria-label and a tooltip', async () => {
  await usePage(async (p) => {
    await p.hydrate(snapshot(BUSY));
    for (const tab of TABS) {
      await p.tab(tab);
      const bad = await p.page.evaluate(() => {
        const out = [];
        for (const b of document.querySelectorAll('button')) {
          if (!b.getClientRects().length) continue;
          const labelledBy = (b.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean)
            .map((id) => document.getElementById(id)?.textContent.trim() || '').join(' ').trim();
          const label = (b.getAttribute('aria-label') || '').trim();
          const text = b.textContent.trim();
          if (!labelledBy && !label && !text) out.push((b.id || b.outerHTML.slice(0, 60)) + ': no name');
          if (!text && !labelledBy && !(b.getAttribute('title') || '').trim()) out.push(b.id + ': icon button without a tooltip');
        }
        return out;
      });
      assert.deepEqual(bad, [], tab);
    }
    await p.hydrate(snapshot());
    await p.tab('record');
    for (const id of ['#win-min', '#win-close', '#quick-theme', '#display-refresh']) {
      assert.ok(((await p.$(id).getAttribute('aria-label')) || '').trim(), id + ' has an aria-label');
    }
    await p.tab('library');
    assert.ok(((await p.$('#lib-refresh').getAttribute('aria-label')) || '').trim(), '#lib-refresh has an aria-label');
  });
});

test('switches and buttons work from the keyboard', async () => {
  const cases = [
    ['settings', '#sw-draw_mouse', 'Space', { action: 'update_config', patch: { draw_mouse: false } }],
    ['settings', '#sw-show_recording_border', 'Enter', { action: 'update_config', patch: { show_recording_border: false } }],
    ['record', '#tile-sys', 'Space', { action: 'update_config', patch: { record_system_audio: false } }],
    ['record', '#tp-switch', 'Enter', { action: 'tp_toggle', enabled: true }],
    ['script', '#tp-autostart', 'Space', { action: 'update_config', patch: { teleprompter_auto_start: false } }],
    ['record', '#rec-btn', 'Enter', { action: 'start_record', window_hwnd: WINDOWS[0].hwnd }],
    ['settings', '#fps-60', 'Space', { action: 'update_config', patch: { fps: 60 } }],
  ];
  for (const [tab, sel, key, cmd] of cases) {
    await useHydrated({}, tab, async (p) => {
      await p.$(sel).focus();
      await p.page.keyboard.press(key);
      assert.deepEqual(await p.sent(), [cmd], `${key} on ${sel}`);
    });
  }
});

// Elements whose box leaves the viewport sideways, and scroll containers that scroll sideways.
function overflowReport() {
  const vw = document.documentElement.clientWidth;
  const out = [];
  const doc = document.documentElement;
  if (doc.scrollWidth > doc.clientWidth) out.push(`document ${doc.scrollWidth} > ${doc.clientWidth}`);
  const shell = document.getElementById('shell');
  if (shell && shell.scrollWidth > shell.clientWidth) out.push(`#shell ${shell.scrollWidth} > ${shell.clientWidth}`);
  const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.split(' ')[0] : '');
  for (const el of document.body.querySelectorAll('*')) {
    if (!el.getClientRects().length) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden') continue;
    // Clip by ancestors that hide their overflow on purpose (ellipsis, rounded cards).
    let left = el.getBoundingClientRect().left, right = el.getBoundingClientRect().right;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const acs = getComputedStyle(a);
      if (acs.overflowX === 'hidden' || acs.overflowX === 'clip') {
        const r = a.getBoundingClientRect();
        left = Math.max(left, r.left); right = Math.min(right, r.right);
      }
    }
    if (right <= left) continue;
    if (left < -0.5 || right > vw + 0.5) out.push(`${name(el)} [${Math.round(left)}, ${Math.round(right)}] outside 0..${vw}`);
    const scrolls = cs.overflowX === 'auto' || cs.overflowX === 'scroll';
    if (scrolls && !['TEXTAREA', 'INPUT', 'SELECT'].includes(el.tagName) && el.scrollWidth > el.clientWidth + 1) {
      out.push(`${name(el)} scrolls sideways ${el.scrollWidth} > ${el.clientWidth}`);
    }
  }
  return out;
}

for (const size of [MINIMUM, DESIGN, SMALL, LARGE]) {
  test(`no horizontal overflow at ${size.width}×${size.height} in any tab`, async () => {
    await usePage({ viewport: size }, async (p) => {
      for (const [label, state] of [['idle', {}], ['busy', BUSY], ['vi', { lang: 'vi', ...BUSY }]]) {
        await p.hydrate(snapshot(state));
        for (const tab of TABS) {
          await p.tab(tab);
          if (tab === 'script' && label !== 'idle') await p.addonProgress({ stage: 'dl_engine', pct: 60, cur: 28.8, tot: 48 });
          if (tab === 'library' && label !== 'idle') {
            await p.$('#sel-all').check();
            await p.$('#lib-delete').click();
            await p.hydrate(snapshot({ ...state, status_msg: 'Copied 4 file(s) to the clipboard' }));
          }
          assert.deepEqual(await p.page.evaluate(overflowReport), [], `${label}/${tab}`);
        }
      }
    });
  });
}

const LONG = 'Tavrino_' + 'very_long_recording_name_'.repeat(8) + '2025-03-04_09-05-00.mp4';
const LONG_SPACED = 'A recording with a long name that has many words in it '.repeat(4) + 'and keeps on going.mp4';
const LONG_TITLE = 'Project plan — ' + 'Quarterly planning document with a very long title '.repeat(4) + '— LibreOffice Writer';

test('long file names are cut with an ellipsis on one line; the row keeps its height', async () => {
  for (const size of [SMALL, LARGE]) {
    await usePage({ viewport: size }, async (p) => {
      const lib = [
        { ...LIBRARY[1], has_events: false },
        { ...LIBRARY[0], has_events: true },
        { ...LIBRARY[2], path: '/v/' + LONG, name: LONG, has_events: false },
        { ...LIBRARY[2], path: '/v/' + LONG_SPACED, name: LONG_SPACED, has_events: false },
        { ...LIBRARY[0], path: '/v/pill-' + LONG, name: LONG, has_events: true }];
      await p.hydrate(snapshot({ library: lib }));
      await p.tab('library');
      const rows = await p.page.locator('.lib-row').evaluateAll((els) => els.map((r) => {
        const n = r.querySelector('.lib-name');
        const cs = getComputedStyle(n);
        // clientHeight: rows after the first carry a hairline border on top.
        return { height: r.clientHeight, ellipsis: cs.textOverflow, wrap: cs.whiteSpace,
          overflow: cs.overflowX, cut: n.scrollWidth > n.clientWidth, lineH: n.getBoundingClientRect().height,
          right: r.getBoundingClientRect().right, playRight: r.querySelector('.lib-play').getBoundingClientRect().right,
          pill: !!r.querySelector('.lib-pill') };
      }));
      const [shortPlain, shortPill, ...long] = rows;
      for (const r of long) {
        const short = r.pill ? shortPill : shortPlain;
        assert.equal(r.ellipsis, 'ellipsis');
        assert.match(r.wrap, /nowrap|pre/);
        assert.equal(r.overflow, 'hidden');
        assert.equal(r.cut, true, 'the name is actually cut');
        assert.ok(Math.abs(r.height - short.height) < 1, `row height ${r.height} vs ${short.height} at ${size.width}`);
        assert.ok(Math.abs(r.lineH - short.lineH) < 1, 'one line');
        assert.ok(r.playRight <= r.right + 0.5, 'Play stays inside the row');
      }
    });
  }
});

test('a long window title does not widen or grow the source card', async () => {
  for (const size of [SMALL, LARGE]) {
    await usePage({ viewport: size }, async (p) => {
      const measure = () => p.page.evaluate(() => {
        const s = document.getElementById('window-list');
        const card = document.getElementById('src-window');
        return { h: s.getBoundingClientRect().height, cardH: card.getBoundingClientRect().height,
          right: s.getBoundingClientRect().right, cardRight: card.getBoundingClientRect().right,
          refreshRight: document.getElementById('window-refresh').getBoundingClientRect().right,
          vw: document.documentElement.clientWidth };
      });
      await p.hydrate(snapshot({ config: { capture_mode: 'window' } }));
      const short = await measure();
      await p.hydrate(snapshot({ windows: [{ hwnd: 9, title: LONG_TITLE, width: 1920, height: 1080 }, ...WINDOWS],
        config: { capture_mode: 'window', target_window_title: LONG_TITLE } }));
      const long = await measure();
      assert.ok(Math.abs(long.h - short.h) < 1, 'list height');
      assert.ok(Math.abs(long.cardH - short.cardH) < 1, 'card height');
      assert.ok(long.right <= long.cardRight + 0.5 && long.refreshRight <= long.vw, 'stays inside');
      assert.deepEqual(await p.page.evaluate(overflowReport), []);
    });
  }
});

// Chromium's own accessibility tree: every control a screen reader can reach, with the name it
// computes (labels, aria-label, aria-labelledby, contents, title), in the states that show extra
// controls.
const NAMED_ROLES = new Set(['button', 'checkbox', 'switch', 'textbox', 'spinbutton', 'slider', 'combobox', 'link',
  'tab', 'tablist', 'tabpanel', 'radio', 'searchbox', 'listbox', 'menuitem', 'group', 'alertdialog', 'dialog']);

async function unnamedControls(p, cdp, where) {
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const out = [];
  for (const n of nodes) {
    if (n.ignored || !NAMED_ROLES.has(n.role?.value) || (n.name?.value || '').trim()) continue;
    const { node } = await cdp.send('DOM.describeNode', { backendNodeId: n.backendDOMNodeId });
    const attrs = node.attributes || [];
    const id = attrs.includes('id') ? '#' + attrs[attrs.indexOf('id') + 1] : '';
    out.push(`${where}: ${n.role.value} <${node.localName}${id}> has no name`);
  }
  return out;
}

test('every control has an accessible name, in English and Vietnamese', async () => {
  const editorInfo = { path: LIBRARY[0].path, name: LIBRARY[0].name, width: 1280, height: 720, duration_sec: 6,
    has_events: true, preview_events: { windows: [[1000, 2500]], clicks: [{ t_ms: 1200, nx: 0.5, ny: 0.5 }] } };
  // The editor's video is not served here: its failed load is not what this test is about.
  await usePage({ allowErrors: true }, async (p) => {
    const cdp = await p.page.context().newCDPSession(p.page);
    const bad = [];
    for (const lang of ['en', 'vi']) {
      const base = { lang, ...BUSY, library: [...LIBRARY, { ...LIBRARY[0], path: '/v/now.mp4', name: 'now.mp4', being_recorded: true }] };
      for (const mode of ['fullscreen', 'region', 'window']) {
        await p.hydrate(snapshot({ ...base, config: { ...BUSY.config, capture_mode: mode },
          desktop: { wayland: true, overlays: true, tp_in_recording: true, free_monitor: 1 } }));
        await p.tab('record');
        bad.push(...await unnamedControls(p, cdp, `${lang}/record/${mode}`));
      }
      await p.hydrate(snapshot({ ...base, config: { ...BUSY.config, teleprompter_text: 'Hello' } }));
      await p.tab('script');
      await p.$('#tp-save').click();
      await p.addonProgress({ stage: 'dl_engine', pct: 10, cur: 1, tot: 10 });
      bad.push(...await unnamedControls(p, cdp, `${lang}/script`));
      await p.hydrate(snapshot(base));
      await p.tab('library');
      await p.$('#sel-all').check();
      await p.$('#lib-delete').click();
      bad.push(...await unnamedControls(p, cdp, `${lang}/library`));
      await p.tab('settings');
      await p.$('#sched-btn').click();
      bad.push(...await unnamedControls(p, cdp, `${lang}/settings`));
      await p.tab('library');
      await p.openEditor(editorInfo);
      await p.$('#ed-zoom').click();
      bad.push(...await unnamedControls(p, cdp, `${lang}/editor`));
      await p.editorDone(false, 'x', '');
      await p.$('#ed-back').click();
    }
    assert.deepEqual(bad, []);
  });
});

// Text that does not fit its box, and texts that cover one another. A text cut on one line must
// end in an ellipsis, and a cut text (ellipsis or line clamp) must have a tooltip with all of it.
function textLayoutReport() {
  const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (typeof el.className === 'string' && el.className ? '.' + el.className.split(' ')[0] : '');
  const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
  const clipped = (el) => {
    const r = el.getBoundingClientRect();
    let { left, right, top, bottom } = r;
    for (let a = el.parentElement; a; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
        const ar = a.getBoundingClientRect();
        left = Math.max(left, ar.left); right = Math.min(right, ar.right);
        top = Math.max(top, ar.top); bottom = Math.min(bottom, ar.bottom);
      }
    }
    return { left, right, top, bottom };
  };
  const out = [];
  const texts = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (!ownText(el) || !el.getClientRects().length || el.closest('option, select, textarea, #ed-viewport')) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden' || parseFloat(cs.opacity) === 0) continue;
    const box = clipped(el);
    if (box.right - box.left < 1 || box.bottom - box.top < 1) continue;  // scrolled out of view
    texts.push({ el, box });
    const text = el.textContent.trim();
    const tip = [el, ...(function* () { for (let a = el.parentElement; a; a = a.parentElement) yield a; })()]
      .some((a) => (a.getAttribute('title') || '').includes(text));
    const wide = cs.display !== 'inline' && el.scrollWidth > el.clientWidth + 1;
    const tall = cs.display !== 'inline' && cs.overflowY !== 'visible' && el.scrollHeight > el.clientHeight + 1;
    if (wide && cs.textOverflow !== 'ellipsis') out.push(`${name(el)} "${text.slice(0, 30)}" sticks out ${el.scrollWidth} > ${el.clientWidth}`);
    if ((wide || tall) && !tip) out.push(`${name(el)} "${text.slice(0, 30)}" is cut without a tooltip`);
  }
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const a = texts[i], b = texts[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
      const h = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
      if (w > 1 && h > 1) out.push(`${name(a.el)} "${a.el.textContent.trim().slice(0, 20)}" overlaps ${name(b.el)} "${b.el.textContent.trim().slice(0, 20)}"`);
    }
  }
  return out;
}

// The Record tab's tiles: label and sub-line each shown whole (the sub-line on up to two lines).
function tileTextReport() {
  const out = [];
  for (const el of document.querySelectorAll('.tile .tile-label, .tile .sub')) {
    if (!el.getClientRects().length) continue;
    const lines = Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) out.push(`"${el.textContent}" is cut`);
    if (lines > 2) out.push(`"${el.textContent}" takes ${lines} lines`);
  }
  return out;
}

for (const size of [DESIGN, MINIMUM]) {
  test(`at ${size.width}×${size.height} texts fit or end in an ellipsis with a tooltip, and none overlap`, async () => {
    const long = { ...LIBRARY[0], path: '/v/' + LONG, name: LONG, has_events: true };
    await usePage({ viewport: size, allowErrors: true }, async (p) => {
      for (const lang of ['en', 'vi']) {
        for (const [label, state] of [['idle', {}], ['busy', BUSY], ['wayland', { desktop: { wayland: true, overlays: true,
          tp_in_recording: true, free_monitor: 1 }, config: { teleprompter_enabled: true, show_keystroke_overlay: true } }]]) {
          await p.hydrate(snapshot({ lang, library: [...LIBRARY, long], ...state }));
          for (const tab of TABS) {
            await p.tab(tab);
            if (tab === 'record') assert.deepEqual(await p.page.evaluate(tileTextReport), [], `${lang}/${label}: tiles`);
            if (tab === 'library' && label === 'busy') {
              await p.$('#sel-all').check();
              await p.$('#lib-delete').click();
            }
            assert.deepEqual(await p.page.evaluate(textLayoutReport), [], `${lang}/${label}/${tab}`);
          }
        }
        await p.openEditor({ path: long.path, name: long.name, width: 1920, height: 1080, duration_sec: 61.5, has_events: true,
          preview_events: { windows: [[1000, 2500]], clicks: [{ t_ms: 1200, nx: 0.5, ny: 0.5 }] } });
        await p.$('#ed-trim').click();
        assert.deepEqual(await p.page.evaluate(textLayoutReport), [], `${lang}/editor`);
        await p.editorDone(false, 'x', '');
        await p.$('#ed-back').click();
      }
    });
  });
}
