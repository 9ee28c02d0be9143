// Where the host's reports show: beside the control the person used, on the tab they are on,
// once, with failures looking and sounding like failures; and a slider that stays where the
// person puts it while the host's answers to its earlier movements arrive.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, useHydrated, snapshot } from './harness.mjs';

after(closeBrowser);

const NOTICES = ['#fb-script', '#fb-addon', '#lib-toast', '#fb-settings', '#fb-folder', '#fb-update'];

// What the person sees of a report: the notices that show, and the dock's line.
async function shownNotices(p) {
  return p.page.evaluate((sels) => sels.filter((sel) => {
    const el = document.querySelector(sel);
    return !!el && el.closest('[hidden]') === null && getComputedStyle(el).display !== 'none';
  }), NOTICES);
}

async function look(p, sel) {
  return p.$(sel).evaluate((el) => ({ text: el.textContent.trim(), error: el.classList.contains('error'), role: el.getAttribute('role') }));
}

const FOLDER_ERROR = 'Could not open the save folder /x/y: Not a directory';
const cases = [
  { name: 'Settings: Open with a bad save folder', tab: 'settings', control: '#dir-open', slot: '#fb-folder',
    status: FOLDER_ERROR, error: true },
  { name: 'Settings: Choose with a folder that cannot be used', tab: 'settings', control: '#dir-choose', slot: '#fb-folder',
    status: 'Could not use /etc/hosts as the save folder: Not a directory', error: true },
  { name: 'Settings: Check Updates', tab: 'settings', control: '#check-upd', slot: '#fb-update',
    status: 'You are on the latest version.', error: false },
  { name: 'Script: an add-on download', tab: 'script', control: '#addon-dl', slot: '#fb-addon',
    status: 'Level 2 Speech Pack installed!', error: false },
  { name: 'Script: an add-on check that fails', tab: 'script', control: '#addon-chk', slot: '#fb-addon',
    status: 'Could not resolve host: maker.test', error: true },
  { name: 'Library: Open Folder with a bad save folder', tab: 'library', control: '#lib-open-folder', slot: '#lib-toast',
    status: FOLDER_ERROR, error: true },
];

for (const c of cases) {
  test(`report beside the control, once: ${c.name}`, async () => {
    await useHydrated({ status_serial: 0 }, c.tab, async (p) => {
      await p.$(c.control).click();
      const answer = snapshot({ status_msg: c.status, status_serial: 1, status_error: c.error });
      await p.hydrate(answer);
      assert.deepEqual(await shownNotices(p), [c.slot], 'one place shows it');
      assert.deepEqual(await look(p, c.slot), { text: c.status, error: c.error, role: c.error ? 'alert' : 'status' });
      assert.equal(await p.text('#status-line'), 'Ready to capture cleanly', 'the Record tab does not hold it');

      // The host keeps its report in every later state (the Library's refresh, a setting's answer):
      // opening the tab again does not bring it back.
      await p.tab('record');
      assert.equal(await p.text('#status-line'), 'Ready to capture cleanly');
      await p.tab(c.tab);
      await p.hydrate(answer);
      assert.deepEqual(await shownNotices(p), [], 'an old report is not shown again');

      // The same failure once more is a new report.
      await p.$(c.control).click();
      await p.hydrate({ ...answer, status_serial: 2 });
      assert.deepEqual(await shownNotices(p), [c.slot]);
    });
  });
}

test('a report that comes while another tab shows goes to that tab, in its own place', async () => {
  await useHydrated({ status_serial: 0 }, 'settings', async (p) => {
    await p.$('#check-upd').click();
    await p.tab('library');  // the answer arrives after the person moved on
    await p.hydrate(snapshot({ status_msg: 'Saved: a.mp4', status_serial: 1, status_error: false }));
    assert.deepEqual(await shownNotices(p), ['#lib-toast']);
    await p.tab('settings');
    assert.deepEqual(await shownNotices(p), []);
  });
});

test('the dock: a failure of Record is red and announced; a recording that starts takes it back', async () => {
  await useHydrated({ status_serial: 0 }, 'record', async (p) => {
    await p.$('#rec-btn').click();
    const failed = 'Could not start recording: Could not open the save folder /x/y: Not a directory';
    await p.hydrate(snapshot({ status_msg: failed, status_serial: 1, status_error: true }));
    assert.deepEqual(await look(p, '#status-line'), { text: failed, error: true, role: 'alert' });
    assert.deepEqual(await shownNotices(p), []);
    await p.hydrate(snapshot({ status_msg: '', status_serial: 2, recording: true }));
    assert.deepEqual(await look(p, '#status-line'), { text: 'Recording live...', error: false, role: 'status' });
  });
});

// The host answers each update_config with a state, late on a busy machine, and counts the ones it
// has applied. The person drags the speed slider from 42 towards the right end while the answers
// to the first movements arrive, and lets go; more late answers come, then the one that covers
// every movement.
test('a dragged slider stays where the person puts it while late states arrive', async () => {
  await useHydrated({ config_updates: 0 }, 'script', async (p) => {
    const slider = p.$('#tp-speed');
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    const sent = () => p.page.evaluate(() => window.__sent.filter((c) => c.action === 'update_config').map((c) => c.patch.teleprompter_speed));
    const value = () => slider.evaluate((el) => Number(el.value));
    // The host's state after its first `n` updates.
    const hostState = async (n) => {
      const speeds = await sent();
      return snapshot({ config_updates: n, config: { teleprompter_speed: n === 0 ? 42 : speeds[n - 1] } });
    };

    await p.page.mouse.move(box.x + box.width * 0.2, y);
    await p.page.mouse.down();
    for (const f of [0.3, 0.4, 0.5, 0.6, 0.7]) {
      await p.page.mouse.move(box.x + box.width * f, y);
      const mine = await value();
      await p.hydrate(await hostState(1));  // the answer to the first movement only
      assert.equal(await value(), mine, 'the slider is not moved back while dragged');
      assert.equal(await p.text('#tp-speed-val'), mine + ' px/s');
    }
    await p.page.mouse.up();
    const chosen = await value();
    const speeds = await sent();
    assert.ok(speeds.length >= 5, 'each movement was sent: ' + speeds);
    assert.equal(speeds.at(-1), chosen);

    for (let n = 2; n < speeds.length; n++) {
      await p.hydrate(await hostState(n));
      assert.equal(await value(), chosen, `after letting go, the answer to movement ${n} does not move it`);
    }
    await p.hydrate(await hostState(speeds.length));
    assert.equal(await value(), chosen);

    // Once the host has every movement, its value is the one shown (the bar changed the speed).
    await p.hydrate(snapshot({ config_updates: speeds.length, config: { teleprompter_speed: 150 } }));
    assert.equal(await value(), 150);
    assert.equal(await p.text('#tp-speed-val'), '150 px/s');
  });
});

test('a host value that comes while the slider is held is shown when it is let go', async () => {
  await useHydrated({ config_updates: 0 }, 'script', async (p) => {
    const slider = p.$('#tp-opacity');
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await p.page.mouse.move(box.x + box.width * 0.5, y);
    await p.page.mouse.down();
    const held = await slider.evaluate((el) => Number(el.value));
    const n = await p.page.evaluate(() => window.__sent.filter((c) => c.action === 'update_config').length);
    // The host has the person's change, and then the bar set another opacity.
    await p.hydrate(snapshot({ config_updates: n, config: { teleprompter_opacity: 30 } }));
    assert.equal(await slider.evaluate((el) => Number(el.value)), held, 'not while held');
    await p.page.mouse.up();
    assert.equal(await slider.evaluate((el) => Number(el.value)), 30);
    assert.equal(await p.text('#tp-opacity-val'), '30%');
  });
});

// A state that leaves the library out (the host's answer to a setting) keeps the list shown.
test('a state without the library keeps the list and the selection', async () => {
  await useHydrated({}, 'library', async (p) => {
    await p.page.locator('.lib-row .lib-check').first().check();
    const s = snapshot({ config: { fps: 60 } });
    delete s.library;
    await p.hydrate(s);
    assert.equal(await p.page.locator('#lib-list .lib-row').count(), 4);
    assert.equal(await p.text('#sel-label'), '1 selected');
  });
});
