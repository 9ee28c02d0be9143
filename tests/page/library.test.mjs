// The Library tab: row texts (date, size), host order, selection, confirmation and notice bar.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, useHydrated, snapshot, isHidden, LIBRARY, localMs } from './harness.mjs';

after(closeBrowser);

const rows = (p) => p.page.locator('#lib-list .lib-row');
const row = (p, path) => p.page.locator(`.lib-row[data-path="${path}"]`);
const entry = (name, modified_ms, size_bytes, has_events = false) =>
  ({ path: '/v/' + name, name, modified_ms, size_bytes, has_events });

test('row texts: name, Zoom pill only with events, date and size', async () => {
  const lib = [
    entry('a.mp4', localMs(2025, 3, 4, 9, 5), 52428800, true),
    entry('b.gif', localMs(2025, 12, 31, 23, 59), 734003),
    entry('c.webm', localMs(2024, 1, 2, 0, 0), 300),
    entry('d.mkv', 0, 0),
    entry('e.mp4', localMs(2025, 7, 8, 14, 30), 1048576),
    entry('f.mp4', localMs(2025, 7, 8, 14, 30), 1048575),
    entry('g.mp4', localMs(2025, 7, 8, 14, 30), -5),
    entry('h.mp4', localMs(2025, 7, 8, 14, 30), 1),
    entry('i.mp4', localMs(2025, 7, 8, 14, 30), 10 * 1073741824),
  ];
  const want = [
    ['a.mp4', true, '04/03/2025 09:05  •  50.0 MB'],
    ['b.gif', false, '31/12/2025 23:59  •  717 KB'],
    ['c.webm', false, '02/01/2024 00:00  •  1 KB'],
    ['d.mkv', false, '—  •  0 KB'],
    ['e.mp4', false, '08/07/2025 14:30  •  1.0 MB'],
    ['f.mp4', false, '08/07/2025 14:30  •  1024 KB'],
    ['g.mp4', false, '08/07/2025 14:30  •  0 KB'],
    ['h.mp4', false, '08/07/2025 14:30  •  1 KB'],
    ['i.mp4', false, '08/07/2025 14:30  •  10240.0 MB'],
  ];
  await useHydrated({ library: lib }, 'library', async (p) => {
    const got = await rows(p).evaluateAll((els) => els.map((r) => [
      r.querySelector('.lib-name').textContent,
      !!r.querySelector('.lib-pill') && !r.querySelector('.lib-pill').closest('[hidden]'),
      r.querySelector('.lib-sub').textContent.trim(),
    ]));
    assert.deepEqual(got, want);
    assert.equal(await rows(p).first().locator('.lib-pill').textContent(), 'Zoom');
  });
});

test('rows keep the order the host sent', async () => {
  const lib = [...LIBRARY].reverse();
  await useHydrated({ library: lib }, 'library', async (p) => {
    assert.deepEqual(await rows(p).evaluateAll((els) => els.map((r) => r.dataset.path)), lib.map((e) => e.path));
  });
});

test('empty library: only the empty-state card', async () => {
  await useHydrated({ library: [] }, 'library', async (p) => {
    assert.equal(await isHidden(p.page, '#lib-empty'), false);
    assert.equal(await isHidden(p.page, '#lib-selbar'), true);
    assert.equal(await rows(p).count(), 0);
    assert.equal(await p.text('#lib-empty'), 'No recordings yet. Capture your first clip!');
  });
  await useHydrated({}, 'library', async (p) => {
    assert.equal(await isHidden(p.page, '#lib-empty'), true);
    await p.hydrate(snapshot({ library: [] }));
    assert.equal(await isHidden(p.page, '#lib-empty'), false);
    assert.equal(await isHidden(p.page, '#lib-selbar'), true);
  });
});

test('selection: select-all states, count label, buttons', async () => {
  await useHydrated({}, 'library', async (p) => {
    const all = p.$('#sel-all');
    const state = async () => ({
      checked: await all.isChecked(),
      indeterminate: await all.evaluate((e) => e.indeterminate),
      label: await p.text('#sel-label'),
      copy: await p.$('#lib-copy').isDisabled(),
      del: await p.$('#lib-delete').isDisabled(),
    });
    assert.deepEqual(await state(), { checked: false, indeterminate: false, label: 'Select all', copy: true, del: true });
    await row(p, LIBRARY[1].path).locator('.lib-title').click();
    assert.deepEqual(await state(), { checked: false, indeterminate: true, label: '1 selected', copy: false, del: false });
    assert.equal(await row(p, LIBRARY[1].path).locator('.lib-check').isChecked(), true, 'title click ticks the box');
    await all.click();
    assert.deepEqual(await state(), { checked: true, indeterminate: false, label: '4 selected', copy: false, del: false });
    await row(p, LIBRARY[0].path).locator('.lib-check').uncheck();
    assert.deepEqual(await state(), { checked: false, indeterminate: true, label: '3 selected', copy: false, del: false });
    await all.click();
    assert.equal(await all.isChecked(), true, 'select-all from a partial selection selects everything');
    await all.click();
    assert.deepEqual(await state(), { checked: false, indeterminate: false, label: 'Select all', copy: true, del: true });
    assert.deepEqual(await p.sent(), [], 'selection is page-only');
  });
});

test('a selection change cancels a pending delete confirmation', async () => {
  await useHydrated({}, 'library', async (p) => {
    await row(p, LIBRARY[0].path).locator('.lib-check').check();
    await p.$('#lib-delete').click();
    assert.equal(await p.text('#confirm-text'), 'Move 1 video(s) to Trash?');
    await row(p, LIBRARY[1].path).locator('.lib-check').check();
    assert.equal(await isHidden(p.page, '#confirm-bar'), true);
  });
});

test('a hydrate drops vanished paths from the selection; the confirmation goes with the last one', async () => {
  await useHydrated({}, 'library', async (p) => {
    await row(p, LIBRARY[0].path).locator('.lib-check').check();
    await row(p, LIBRARY[2].path).locator('.lib-check').check();
    await p.$('#lib-delete').click();
    assert.equal(await p.text('#confirm-text'), 'Move 2 video(s) to Trash?');
    await p.hydrate(snapshot({ library: LIBRARY.filter((_, i) => i !== 0) }));
    assert.equal(await p.text('#sel-label'), '1 selected');
    assert.equal(await p.text('#confirm-text'), 'Move 1 video(s) to Trash?');
    await p.hydrate(snapshot({ library: [LIBRARY[1], LIBRARY[3]] }));
    assert.equal(await p.text('#sel-label'), 'Select all');
    assert.equal(await isHidden(p.page, '#confirm-bar'), true);
    // The path coming back does not bring the selection back.
    await p.hydrate(snapshot());
    assert.equal(await p.text('#sel-label'), 'Select all');
    await p.clearSent();
    await p.$('#sel-all').click();
    await p.$('#lib-copy').click();
    assert.deepEqual((await p.sent())[0].paths.slice().sort(), LIBRARY.map((e) => e.path).sort());
  });
});

test('confirmation text in Vietnamese', async () => {
  await useHydrated({ lang: 'vi' }, 'library', async (p) => {
    await p.$('#sel-all').click();
    await p.$('#lib-delete').click();
    assert.equal(await p.text('#confirm-text'), 'Đưa 4 video vào Thùng rác?');
    assert.equal(await p.text('#confirm-del'), 'Xác nhận xóa');
    assert.equal(await p.text('#sel-label'), '4 đã chọn');
  });
});

test('notice bar: a status message while the Library shows; opening the Library again clears it', async () => {
  await useHydrated({}, 'library', async (p) => {
    assert.equal(await isHidden(p.page, '#lib-toast'), true);
    await p.hydrate(snapshot({ status_msg: 'Moved 2 file(s) to Trash' }));
    assert.equal(await isHidden(p.page, '#lib-toast'), false);
    assert.equal(await p.text('#lib-toast'), 'Moved 2 file(s) to Trash');
    await p.hydrate(snapshot({ status_msg: '' }));
    assert.equal(await p.text('#lib-toast'), 'Moved 2 file(s) to Trash', 'an empty message leaves the notice');
    await p.hydrate(snapshot({ status_msg: 'Copied 1 file(s)' }));
    await p.tab('record');
    assert.equal(await p.text('#status-line'), 'Ready to capture cleanly', 'a report is shown once, where it came');
    await p.tab('library');
    assert.equal(await isHidden(p.page, '#lib-toast'), true);
  });
});

test('a status message while another tab shows does not reach the notice bar', async () => {
  await useHydrated({}, 'record', async (p) => {
    await p.hydrate(snapshot({ status_msg: 'Saved: a.mp4' }));
    await p.tab('library');
    assert.equal(await isHidden(p.page, '#lib-toast'), true);
  });
});

// The recording writes the newest file while the Library lists it: no box, no Cut / Zoom or Play,
// a label instead, and select-all leaves it out; once saved it is a row like the others.
const RECORDING = { path: '/home/ana/Videos/Tavrino/Tavrino_2025-03-05_10-00-00.mp4',
  name: 'Tavrino_2025-03-05_10-00-00.mp4', modified_ms: localMs(2025, 3, 5, 10, 0), size_bytes: 4096,
  has_events: false, being_recorded: true };

for (const [lang, label] of [['en', 'Being recorded'], ['vi', 'Đang quay']]) {
  test(`the file being recorded: labelled (${lang}), nothing to select, play or edit`, async () => {
    await useHydrated({ lang, recording: true, library: [RECORDING, ...LIBRARY] }, 'library', async (p) => {
      const rec = row(p, RECORDING.path);
      assert.equal(await rec.locator('.lib-rec').textContent(), label);
      assert.equal(await rec.locator('input, button').count(), 0, 'no checkbox, Cut / Zoom or Play');
      assert.equal(await rec.locator('.lib-name').textContent(), RECORDING.name);
      assert.equal(await row(p, LIBRARY[0].path).locator('.lib-rec').count(), 0);
      assert.equal(await row(p, LIBRARY[0].path).locator('.lib-edit, .lib-play').count(), 2);
      await rec.locator('.lib-title').click();
      assert.equal(await p.$('#lib-delete').isDisabled(), true, 'clicking its name selects nothing');
      await p.$('#sel-all').click();
      assert.equal(await p.$('#sel-all').isChecked(), true, 'every file that can be chosen is chosen');
      await p.$('#lib-delete').click();
      await p.$('#confirm-del').click();
      assert.deepEqual(await p.sent(), [{ action: 'delete_files', paths: LIBRARY.map((e) => e.path) }]);
    });
  });
}

test('the file being recorded alone: select-all is off; after Stop it is a normal row', async () => {
  await useHydrated({ recording: true, library: [RECORDING] }, 'library', async (p) => {
    assert.equal(await p.$('#sel-all').isDisabled(), true);
    assert.equal(await p.$('#sel-all').isChecked(), false);
    await p.hydrate(snapshot({ library: [{ ...RECORDING, being_recorded: false, size_bytes: 1048576 }] }));
    const saved = row(p, RECORDING.path);
    assert.equal(await saved.locator('.lib-rec').count(), 0);
    assert.equal(await p.$('#sel-all').isDisabled(), false);
    await saved.getByRole('button', { name: 'Cut / Zoom' }).click();
    await saved.getByRole('button', { name: 'Play' }).click();
    await saved.locator('.lib-check').check();
    assert.equal(await p.text('#sel-label'), '1 selected');
    assert.deepEqual(await p.sent(), [{ action: 'open_editor', path: RECORDING.path },
      { action: 'play_external', path: RECORDING.path }]);
  });
});

test('a selected file that the host now lists as being recorded leaves the selection', async () => {
  await useHydrated({}, 'library', async (p) => {
    await row(p, LIBRARY[0].path).locator('.lib-check').check();
    await p.$('#lib-delete').click();
    await p.hydrate(snapshot({ library: [{ ...LIBRARY[0], being_recorded: true }, ...LIBRARY.slice(1)] }));
    assert.equal(await p.text('#sel-label'), 'Select all');
    assert.equal(await isHidden(p.page, '#confirm-bar'), true);
  });
});

// A settings save that failed: the Settings tab says why until the host reports the file saved.
test('settings notice: the save error shows on the Settings tab and goes once saved', async () => {
  const error = 'Settings could not be saved: Write config failed: Is a directory';
  await useHydrated({}, 'settings', async (p) => {
    assert.equal(await isHidden(p.page, '#set-warning'), true);
    await p.hydrate(snapshot({ settings_error: error, status_msg: error, config: { theme: 'dark' } }));
    assert.equal(await isHidden(p.page, '#set-warning'), false);
    assert.equal(await p.text('#set-warning'), error);
    assert.equal(await p.$('#theme-dark').getAttribute('aria-pressed'), 'true', 'the value stays chosen');
    await p.tab('record');
    assert.equal(await p.text('#status-line'), error);
    await p.tab('settings');
    await p.hydrate(snapshot({ settings_error: '', status_msg: '' }));
    assert.equal(await isHidden(p.page, '#set-warning'), true);
  });
});
