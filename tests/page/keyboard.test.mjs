// The page from the keyboard: the tab bar's arrow keys, Escape on the delete question and in the
// editor, where the focus goes when the editor opens and closes, and the Library's scroll
// position across a visit to the editor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeBrowser, usePage, useHydrated, snapshot, LIBRARY, DESIGN } from './harness.mjs';

// The editor plays what it opens: one short real clip stands in for every recording.
let dir, clip;
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'tavrino-keyboard-'));
  clip = join(dir, 'clip.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=320x180:rate=30', '-t', '2', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', '-movflags', '+faststart', clip]);
});
after(async () => {
  await closeBrowser();
  rmSync(dir, { recursive: true, force: true });
});

const focused = (p) => p.page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const row = el.closest('.lib-row');
  return { id: el.id, cls: el.className, path: row ? row.dataset.path : null, inEditor: !!el.closest('#editor') };
});
const shownTab = (p) => p.page.evaluate(() =>
  ['record', 'script', 'library', 'settings'].filter((n) => !document.getElementById('pane-' + n).hidden));
const editorShown = (p) => p.page.evaluate(() => !document.getElementById('editor').hidden);

const EDIT_INFO = (e) => ({ path: e.path, name: e.name, width: 1280, height: 720, duration_sec: 12.5, has_events: false });

// Opens the editor the way the user does: Cut / Zoom on a row, then the host's answer.
async function openFromRow(p, entry) {
  p.serveMedia(entry.path, clip);
  const row = p.page.locator('.lib-row', { has: p.page.locator('.lib-name', { hasText: entry.name }) });
  await row.locator('.lib-edit').click();
  await p.openEditor(EDIT_INFO(entry));
}

test('tab bar: arrows, Home and End move and select; one Tab stop, the selected tab', async () => {
  const cases = [
    // [start tab, key, tab that ends selected and focused]
    ['record', 'ArrowRight', 'script'],
    ['script', 'ArrowRight', 'library'],
    ['settings', 'ArrowRight', 'record'],
    ['record', 'ArrowLeft', 'settings'],
    ['library', 'ArrowLeft', 'script'],
    ['library', 'Home', 'record'],
    ['script', 'End', 'settings'],
  ];
  for (const [from, key, to] of cases) {
    await useHydrated({}, from, async (p) => {
      await p.$('#tab-' + from).focus();
      await p.clearSent();
      await p.page.keyboard.press(key);
      const state = await p.page.evaluate(() => [...document.querySelectorAll('#tabs [role=tab]')].map((b) => ({
        id: b.id, selected: b.getAttribute('aria-selected'), tabIndex: b.tabIndex, controls: b.getAttribute('aria-controls'),
        ring: b === document.activeElement && b.matches(':focus-visible') })));
      const label = `${key} from ${from}`;
      assert.equal((await focused(p)).id, 'tab-' + to, label);
      assert.deepEqual(await shownTab(p), [to], label);
      for (const b of state) {
        const on = b.id === 'tab-' + to;
        assert.equal(b.selected, on ? 'true' : 'false', `${label}: ${b.id} aria-selected`);
        assert.equal(b.tabIndex, on ? 0 : -1, `${label}: ${b.id} tabindex`);
        assert.equal(b.controls, b.id.replace('tab-', 'pane-'), `${label}: ${b.id} aria-controls`);
        if (on) assert.equal(b.ring, true, `${label}: focus ring`);
      }
      // Landing on the Library by arrow refreshes it as a click does.
      const refresh = (await p.sent()).filter((c) => c.action === 'refresh_library');
      assert.equal(refresh.length, to === 'library' ? 1 : 0, label);
      // Tab leaves the bar for the panel in one step.
      await p.page.keyboard.press('Tab');
      const next = await focused(p);
      assert.ok(next && !next.id.startsWith('tab-'), `${label}: Tab leaves the tab bar, got ${next?.id}`);
    });
  }
});

test('Escape closes the delete question and gives the focus back to Delete', async () => {
  for (const how of ['Escape', 'Cancel']) {
    await useHydrated({}, 'library', async (p) => {
      await p.$('#sel-all').check();
      await p.$('#lib-delete').focus();
      await p.page.keyboard.press('Enter');
      assert.equal(await p.$('#confirm-bar').isVisible(), true);
      assert.equal((await focused(p)).id, 'confirm-cancel', 'the question takes the focus on its safe answer');
      await p.clearSent();
      await p.page.keyboard.press(how === 'Escape' ? 'Escape' : 'Enter');
      assert.equal(await p.$('#confirm-bar').isVisible(), false, how);
      assert.equal((await focused(p)).id, 'lib-delete', how);
      assert.deepEqual(await p.sent(), [], `${how} deletes nothing`);
      assert.equal(await p.$('#sel-all').isChecked(), true, `${how} keeps the selection`);
    });
  }
});

test('Escape leaves the editor as Back does, back to the row that was opened', async () => {
  await useHydrated({}, 'library', async (p) => {
    await openFromRow(p, LIBRARY[2]);
    assert.equal(await editorShown(p), true);
    const first = await focused(p);
    assert.equal(first?.inEditor, true, 'the focus is in the editor once it opens');
    assert.equal(first.id, 'ed-play');
    await p.clearSent();
    await p.page.keyboard.press('Escape');
    assert.deepEqual(await p.sent(), [{ action: 'close_editor' }]);
    assert.equal(await editorShown(p), false);
    assert.deepEqual(await shownTab(p), ['library']);
    const back = await focused(p);
    assert.equal(back.path, LIBRARY[2].path);
    assert.match(back.cls, /lib-edit/);
    // The host refreshes the list after the editor: the focus stays on that row's button.
    await p.hydrate(snapshot({ library: [{ ...LIBRARY[0], path: '/v/new.mp4', name: 'new.mp4' }, ...LIBRARY] }));
    const after = await focused(p);
    assert.equal(after?.path, LIBRARY[2].path, 'the focus survives the rebuilt list');
    assert.match(after.cls, /lib-edit/);
  });
});

test('Escape in an editor field, or while a job runs, does not leave the editor', async () => {
  const cases = [
    { name: 'In field', act: (p) => p.$('#ed-in').focus(), escapesToStay: 1 },
    { name: 'Out field', act: (p) => p.$('#ed-out').focus(), escapesToStay: 1 },
    { name: 'trim running', act: (p) => p.$('#ed-trim').click(), escapesToStay: 2, finish: true },
    { name: 'zoom running, in a field', act: async (p) => { await p.$('#ed-gif').click(); await p.$('#ed-in').focus(); },
      escapesToStay: 2, finish: true },
  ];
  for (const c of cases) {
    await useHydrated({}, 'library', async (p) => {
      await openFromRow(p, LIBRARY[0]);
      await c.act(p);
      await p.clearSent();
      for (let i = 0; i < c.escapesToStay; i++) {
        await p.page.keyboard.press('Escape');
        assert.equal(await editorShown(p), true, `${c.name}: Escape ${i + 1} stays`);
        const f = await focused(p);
        assert.ok(f?.inEditor, `${c.name}: the focus stays in the editor`);
        assert.ok(!['ed-in', 'ed-out'].includes(f.id), `${c.name}: Escape leaves the field`);
      }
      assert.deepEqual(await p.sent(), [], c.name);
      if (c.finish) await p.editorDone(false, 'Cut failed', '');
      await p.page.keyboard.press('Escape');
      assert.equal(await editorShown(p), false, `${c.name}: the next Escape leaves`);
      assert.deepEqual(await p.sent(), [{ action: 'close_editor' }], c.name);
    });
  }
});

test('after the editor the focus goes to the opened row, else to the tab', async () => {
  // The row is gone (deleted meanwhile): the Library tab.
  await useHydrated({}, 'library', async (p) => {
    await openFromRow(p, LIBRARY[1]);
    await p.hydrate(snapshot({ library: LIBRARY.filter((e) => e !== LIBRARY[1]) }));
    await p.$('#ed-back').click();
    assert.equal((await focused(p)).id, 'tab-library');
  });
  // Opened by the host after a recording, from the Record tab: back to the Record tab.
  await useHydrated({}, 'record', async (p) => {
    p.serveMedia(LIBRARY[0].path, clip);
    await p.openEditor(EDIT_INFO(LIBRARY[0]));
    assert.equal((await focused(p))?.inEditor, true);
    await p.$('#ed-back').click();
    assert.deepEqual(await shownTab(p), ['record']);
    assert.equal((await focused(p)).id, 'tab-record');
  });
});

test('the Library keeps its scroll position across the editor and the window resizes', async () => {
  const many = Array.from({ length: 40 }, (_, i) => ({ ...LIBRARY[i % 3], path: `/v/clip-${i}.mp4`, name: `clip-${i}.mp4` }));
  for (const how of ['Back', 'Escape']) {
    await usePage(async (p) => {
      await p.hydrate(snapshot({ library: many }));
      await p.tab('library');
      // The last row, scrolled to the very end: the editor's taller window can hold less scroll.
      const target = many.at(-1);
      const row = p.page.locator('.lib-row', { has: p.page.locator('.lib-name', { hasText: new RegExp('^' + target.name + '$') }) });
      const before = await p.page.evaluate(() => {
        const c = document.getElementById('content');
        c.scrollTop = c.scrollHeight;
        return c.scrollTop;
      });
      assert.ok(before > 200, `the list is scrolled (${before})`);
      await openFromRow(p, target);
      assert.equal(await p.page.evaluate(() => document.getElementById('content').scrollTop), 0, 'the editor starts at its top');
      // The host gives the editor a larger window and the old size back after it.
      await p.page.setViewportSize({ width: 900, height: 720 });
      if (how === 'Back') await p.$('#ed-back').click();
      else await p.page.keyboard.press('Escape');
      await p.page.setViewportSize(DESIGN);
      await p.page.waitForFunction((want) => document.getElementById('content').scrollTop === want, before);
      const f = await focused(p);
      assert.equal(f.path, target.path, how);
      const visible = await row.locator('.lib-edit').evaluate((b) => {
        const r = b.getBoundingClientRect(), c = document.getElementById('content').getBoundingClientRect();
        return r.top >= c.top && r.bottom <= c.bottom;
      });
      assert.equal(visible, true, `${how}: the opened row is in view`);
    });
  }
});
