// The Script tab's saved scripts and text area: what is sent, and that a hydrate never
// overwrites what the user is typing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, useHydrated, snapshot, isHidden } from './harness.mjs';

after(closeBrowser);

const cfg = (patch) => ({ action: 'update_config', patch });
const scripts = (n) => Array.from({ length: n }, (_, i) => ({ title: `T${i + 1}`, text: `text ${i + 1}` }));

async function saveAs(p, name) {
  await p.$('#tp-save').click();
  await p.$('#tp-name').fill(name);
  await p.$('#tp-name-ok').click();
}

test('Save with a blank text area does not open the name bar', async () => {
  await useHydrated({}, 'script', async (p) => {
    await p.$('#tp-text').fill('  \n\t ');
    await p.$('#tp-save').click();
    assert.equal(await isHidden(p.page, '#tp-namebar'), true);
    assert.deepEqual(await p.sent(), []);
  });
});

test('Save opens the name bar with the name field focused; Cancel only hides it', async () => {
  await useHydrated({}, 'script', async (p) => {
    await p.$('#tp-text').fill('Hello');
    await p.$('#tp-save').click();
    assert.equal(await isHidden(p.page, '#tp-namebar'), false);
    assert.equal(await p.page.evaluate(() => document.activeElement?.id), 'tp-name');
    assert.equal(await p.$('#tp-name').getAttribute('placeholder'), 'Script name...');
    await p.$('#tp-name').fill('Intro');
    await p.$('#tp-name-cancel').click();
    assert.equal(await isHidden(p.page, '#tp-namebar'), true);
    assert.deepEqual(await p.sent(), []);
  });
});

test('an empty name or a blank text closes the bar and sends nothing', async () => {
  await useHydrated({}, 'script', async (p) => {
    await p.$('#tp-text').fill('Hello');
    await saveAs(p, '   ');
    assert.equal(await isHidden(p.page, '#tp-namebar'), true);
    await p.$('#tp-save').click();
    await p.$('#tp-name').fill('Intro');
    await p.$('#tp-text').fill('   ');
    await p.$('#tp-name-ok').click();
    assert.equal(await isHidden(p.page, '#tp-namebar'), true);
    assert.deepEqual(await p.sent(), []);
  });
});

test('saving puts the trimmed script first, replaces the same title and keeps 20', async () => {
  const cases = [
    { name: 'first script', saved: [], title: ' Intro ', text: '  Hello there  ',
      want: [{ title: 'Intro', text: 'Hello there' }] },
    { name: 'same title replaces and moves to front', saved: scripts(3), title: 'T2', text: 'new two',
      want: [{ title: 'T2', text: 'new two' }, { title: 'T1', text: 'text 1' }, { title: 'T3', text: 'text 3' }] },
    { name: '21st drops the oldest', saved: scripts(20), title: 'Fresh', text: 'fresh text',
      want: [{ title: 'Fresh', text: 'fresh text' }, ...scripts(19)] },
    { name: 'same title in a full list keeps every other entry', saved: scripts(20), title: 'T20', text: 'x',
      want: [{ title: 'T20', text: 'x' }, ...scripts(19)] },
  ];
  for (const c of cases) {
    await useHydrated({ config: { teleprompter_saved_scripts: c.saved } }, 'script', async (p) => {
      await p.$('#tp-text').fill(c.text);
      await saveAs(p, c.title);
      assert.deepEqual(await p.sent(), [cfg({ teleprompter_saved_scripts: c.want, teleprompter_text: c.text.trim() })], c.name);
      assert.equal(await p.$('#tp-name').inputValue(), '', 'name field cleared');
      const labels = await p.$('#tp-saved').evaluate((s) => [...s.options].slice(1).map((o) => o.textContent));
      assert.deepEqual(labels, c.want.map((e) => e.title), 'the list shows the new order at once');
    });
  }
});

test('choosing a saved script fills the text area without sending; Del sends the shorter list', async () => {
  await useHydrated({ config: { teleprompter_saved_scripts: scripts(3), teleprompter_text: 'stored' } }, 'script', async (p) => {
    await p.$('#tp-del').click();
    assert.deepEqual(await p.sent(), [], 'Del with the placeholder selected does nothing');
    await p.$('#tp-saved').selectOption('1');
    assert.equal(await p.$('#tp-text').inputValue(), 'text 2');
    assert.deepEqual(await p.sent(), []);
    await p.hydrate(snapshot({ config: { teleprompter_saved_scripts: scripts(3), teleprompter_text: 'stored' } }));
    assert.equal(await p.$('#tp-text').inputValue(), 'text 2', 'a chosen script is an edit a hydrate keeps');
    assert.equal(await p.$('#tp-saved').inputValue(), '1', 'the selection stays');
    await p.$('#tp-del').click();
    assert.deepEqual(await p.sent(), [cfg({ teleprompter_saved_scripts: [scripts(3)[0], scripts(3)[2]] })]);
  });
});

test('Clear empties the text area without sending, and a hydrate does not refill it', async () => {
  await useHydrated({ config: { teleprompter_text: 'stored' } }, 'script', async (p) => {
    assert.equal(await p.$('#tp-text').inputValue(), 'stored');
    await p.$('#tp-clear').click();
    assert.equal(await p.$('#tp-text').inputValue(), '');
    await p.hydrate(snapshot({ config: { teleprompter_text: 'stored' } }));
    assert.equal(await p.$('#tp-text').inputValue(), '');
    assert.deepEqual(await p.sent(), []);
  });
});

test('typing survives a hydrate; after Save Only the next hydrate fills from the record', async () => {
  await useHydrated({ config: { teleprompter_text: 'old' } }, 'script', async (p) => {
    await p.$('#tp-text').click();
    await p.page.keyboard.press('End');
    await p.page.keyboard.type(' and new');
    await p.hydrate(snapshot({ config: { teleprompter_text: 'from host' } }));
    assert.equal(await p.$('#tp-text').inputValue(), 'old and new', 'focused and dirty');
    await p.$('#tab-record').click();
    await p.$('#tab-script').click();
    await p.hydrate(snapshot({ config: { teleprompter_text: 'from host' } }));
    assert.equal(await p.$('#tp-text').inputValue(), 'old and new', 'dirty without focus');
    await p.$('#tp-save-only').click();
    await p.hydrate(snapshot({ config: { teleprompter_text: 'saved by host' } }));
    assert.equal(await p.$('#tp-text').inputValue(), 'saved by host');
  });
});

test('Import lets the imported text replace an edited text area', async () => {
  await useHydrated({ config: { teleprompter_text: 'old' } }, 'script', async (p) => {
    await p.$('#tp-text').fill('edited');
    await p.$('#tp-import').click();
    await p.hydrate(snapshot({ config: { teleprompter_text: 'imported file' } }));
    assert.equal(await p.$('#tp-text').inputValue(), 'imported file');
    assert.deepEqual(await p.sent(), [{ action: 'tp_import_txt' }]);
  });
});

test('the font-size field is not overwritten while it has the focus', async () => {
  await useHydrated({ config: { teleprompter_font_size: 20 } }, 'script', async (p) => {
    await p.$('#tp-font').fill('3');
    await p.hydrate(snapshot({ config: { teleprompter_font_size: 26 } }));
    assert.equal(await p.$('#tp-font').inputValue(), '3');
    await p.$('#tp-font').press('Tab');
    assert.deepEqual(await p.sent(), [cfg({ teleprompter_font_size: 14 })]);
    assert.equal(await p.$('#tp-font').inputValue(), '14', 'shows the clamped value it sent');
  });
});
