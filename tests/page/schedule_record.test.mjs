// The scheduled start's time field and button, and the Record button while the countdown runs.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, useHydrated, snapshot, isHidden } from './harness.mjs';

after(closeBrowser);

// [typed text, armed?]
const TIMES = [
  ['25:99', false], ['abc', false], ['', false], ['9:5', false], ['9:05', false], ['24:00', false],
  ['12:60', false], ['12:3a', false], ['09:05', true], ['  23:59 ', true], ['00:00', true],
];

for (const [typed, ok] of TIMES) {
  test(`schedule ${JSON.stringify(typed)} ${ok ? 'arms' : 'is refused with a message'}`, async () => {
    await useHydrated({}, 'settings', async (p) => {
      await p.$('#sched-time').fill(typed);
      await p.$('#sched-btn').click();
      if (ok) {
        assert.deepEqual(await p.sent(), [{ action: 'toggle_schedule', enabled: true, time_hhmm: typed.trim() }]);
        assert.equal(await p.text('#sched-btn'), 'Cancel');
        assert.equal(await isHidden(p.page, '#sched-msg'), true);
      } else {
        assert.deepEqual(await p.sent(), []);
        assert.equal(await p.text('#sched-btn'), 'Set');
        assert.equal(await isHidden(p.page, '#sched-msg'), false);
        assert.match(await p.text('#sched-msg'), /HH:MM, from 00:00 to 23:59/);
      }
    });
  });
}

test('schedule message in Vietnamese, gone once a valid time is set', async () => {
  await useHydrated({ lang: 'vi' }, 'settings', async (p) => {
    await p.$('#sched-time').fill('25:99');
    await p.$('#sched-btn').click();
    assert.match(await p.text('#sched-msg'), /Nhập giờ dạng HH:MM/);
    await p.$('#sched-time').fill('09:05');
    await p.$('#sched-btn').click();
    assert.equal(await isHidden(p.page, '#sched-msg'), true);
    assert.equal(await p.text('#sched-btn'), 'Hủy');
  });
});

test('schedule: the button follows the host once the scheduled start has fired', async () => {
  await useHydrated({}, 'settings', async (p) => {
    await p.$('#sched-time').fill('09:05');
    await p.$('#sched-btn').click();
    await p.hydrate(snapshot({ schedule: '09:05' }));
    assert.equal(await p.text('#sched-btn'), 'Cancel');
    // Fired: the recording runs and the host holds no schedule any more.
    await p.hydrate(snapshot({ recording: true, elapsed_sec: 1, schedule: null }));
    assert.equal(await p.text('#sched-btn'), 'Set');
    await p.$('#sched-btn').click();
    assert.deepEqual(await p.sent(), [
      { action: 'toggle_schedule', enabled: true, time_hhmm: '09:05' },
      { action: 'toggle_schedule', enabled: true, time_hhmm: '09:05' },
    ]);
  });
});

test('Record during the countdown cancels it', async () => {
  await useHydrated({}, 'record', async (p) => {
    await p.$('#rec-btn').click();
    assert.equal((await p.sent())[0].action, 'start_record');
    await p.tick(0, false, 3);
    assert.equal(await p.text('#rec-label'), 'Cancel');
    await p.clearSent();
    await p.$('#rec-btn').click();
    assert.deepEqual(await p.sent(), [{ action: 'stop_record' }]);
    // The host cancels and says so.
    await p.hydrate(snapshot({ countdown: 0, status_msg: 'Countdown cancelled: nothing was recorded.' }));
    assert.equal(await p.text('#rec-label'), 'Record');
    assert.equal(await p.text('#status-line'), 'Countdown cancelled: nothing was recorded.');
  });
});
