// The two text tables, what each language shows, and theme and language changes without reload.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, usePage, useHydrated, snapshot } from './harness.mjs';

after(closeBrowser);

const TABS = ['record', 'script', 'library', 'settings'];

// Every text a user can see or hear on the shown part of the page: text nodes of rendered
// elements, placeholders, accessible labels, tooltips, option labels of visible lists.
function visibleTexts() {
  const out = [];
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    const s = n.textContent.trim();
    if (!s || !el || el.closest('script,style')) continue;
    if (el.tagName === 'OPTION' ? shown(el.parentElement) : shown(el)) out.push(s);
  }
  for (const el of document.querySelectorAll('[placeholder],[aria-label],[title]')) {
    if (!shown(el)) continue;
    for (const a of ['placeholder', 'aria-label', 'title']) if (el.getAttribute(a)) out.push(el.getAttribute(a).trim());
  }
  return out;
}

async function textTable(p) {
  return p.page.evaluate(() => {
    const t = window.I18N || window.__tavrinoI18N;
    return t ? { en: t.en, vi: t.vi } : null;
  });
}

test('both dictionaries hold the same 137 keys, every text non-empty', async () => {
  await usePage(async (p) => {
    const t = await textTable(p);
    assert.ok(t, 'the page exposes its text table as window.I18N');
    const en = Object.keys(t.en).sort();
    const vi = Object.keys(t.vi).sort();
    assert.deepEqual(vi, en);
    assert.equal(en.length, 137);
    for (const lang of ['en', 'vi']) {
      for (const [k, v] of Object.entries(t[lang])) assert.ok(typeof v === 'string' && v.length > 0, `${lang}.${k}`);
    }
    assert.equal(t.en.confirmDelPost, ' video(s) to Trash?');
    assert.ok(!Object.values(t.en).some((v) => /Recycle Bin/.test(v)), 'English says Trash');
    assert.equal(t.vi.confirmDelPost, ' video vào Thùng rác?');
  });
});

test('no visible label is a key name or empty, in either language and every tab', async () => {
  await usePage(async (p) => {
    const t = await textTable(p);
    const keys = new Set(Object.keys(t.en));
    for (const lang of ['en', 'vi']) {
      await p.hydrate(snapshot({ lang, status_msg: '' }));
      for (const tab of TABS) {
        await p.tab(tab);
        const texts = await p.page.evaluate(visibleTexts);
        const bad = texts.filter((s) => keys.has(s));
        assert.deepEqual(bad, [], `${lang}/${tab}: texts equal to key names`);
        const englishOnly = lang === 'vi' ? texts.filter((s) => s === t.en.tabRec || s === t.en.ready || s === t.en.start) : [];
        assert.deepEqual(englishOnly, [], `${lang}/${tab}: English texts left`);
      }
      const empty = await p.page.evaluate(() => [...document.querySelectorAll('#tabs button, #dock button')]
        .filter((b) => b.getClientRects().length && !(b.textContent.trim() || b.getAttribute('aria-label'))).map((b) => b.id));
      assert.deepEqual(empty, [], `${lang}: buttons without a label`);
    }
  });
});

test('labels in each language', async () => {
  const cases = [
    ['en', { '#tab-record': 'Record', '#tab-script': 'Script', '#tab-library': 'Library', '#tab-settings': 'Settings',
      '#rec-btn': 'Record', '#quick-lang': 'EN', '#hotkey-hint': 'Ctrl+Shift+F9 Start/Stop • Ctrl+Shift+F8 Pause • Ctrl+Shift+F10 Pick Area',
      '#tp-edit': 'Edit', '#pick-area': 'Pick Area' }],
    ['vi', { '#tab-record': 'Quay hình', '#tab-script': 'Kịch bản', '#tab-library': 'Thư viện', '#tab-settings': 'Cài đặt',
      '#rec-btn': 'Bắt đầu quay', '#quick-lang': 'VI', '#hotkey-hint': 'Ctrl+Shift+F9 Quay/Dừng • Ctrl+Shift+F8 Tạm dừng • Ctrl+Shift+F10 Chọn vùng',
      '#tp-edit': 'Soạn', '#pick-area': 'Kéo chọn vùng' }],
  ];
  for (const [lang, want] of cases) {
    await useHydrated({ lang, config: { capture_mode: 'region' } }, 'record', async (p) => {
      for (const [sel, text] of Object.entries(want)) assert.equal(await p.text(sel), text, `${lang} ${sel}`);
      assert.equal(await p.page.evaluate(() => document.documentElement.lang), lang);
    });
  }
  await useHydrated({ lang: 'vi' }, 'settings', async (p) => {
    for (const [sel, text] of Object.entries({ '#theme-auto': 'Tự động', '#theme-light': 'Sáng', '#theme-dark': 'Tối',
      '#cd-0': 'Tắt', '#cd-3': '3s', '#fps-24': '24', '#q-high': 'HD nét', '#dir-choose': 'Chọn', '#dir-open': 'Mở',
      '#check-upd': 'Kiểm tra mới', '#open-site': 'Mở web', '#sched-btn': 'Đặt giờ' })) {
      assert.equal(await p.text(sel), text, sel);
    }
  });
  await useHydrated({ lang: 'vi' }, 'script', async (p) => {
    for (const [sel, text] of Object.entries({ '#speech-vi': 'Tiếng Việt', '#speech-en': 'English', '#tp-save-only': 'Chỉ lưu',
      '#tp-save-show': 'Lưu & Hiện kịch bản', '#sync-timed': 'Tự chạy', '#addon-chk': 'Kiểm tra mới', '#addon-zip': 'Tự cài từ .zip của bạn (Tavrino không kiểm tra)...' })) {
      assert.equal(await p.text(sel), text, sel);
    }
  });
});

test('a language without a dictionary falls back to English', async () => {
  await useHydrated({ lang: 'fr' }, 'record', async (p) => {
    assert.equal(await p.text('#tab-record'), 'Record');
    assert.equal(await p.text('#quick-lang'), 'EN');
  });
});

test('theme and language change at once on the next hydrate, without a reload', async () => {
  await useHydrated({ lang: 'en', theme: 'light' }, 'settings', async (p) => {
    await p.page.evaluate(() => { window.__stillHere = true; });
    const look = () => p.page.evaluate(() => ({
      root: document.documentElement.dataset.theme,
      shell: document.getElementById('shell').dataset.theme,
      bg: getComputedStyle(document.getElementById('shell')).backgroundColor,
      icon: document.getElementById('quick-theme').innerHTML,
      tab: document.getElementById('tab-settings').textContent.trim(),
    }));
    const light = await look();
    assert.equal(light.root, 'light');
    assert.equal(light.shell, 'light');
    await p.$('#theme-dark').click();
    assert.equal(await p.$('#theme-dark').getAttribute('aria-pressed'), 'true');
    await p.hydrate(snapshot({ lang: 'vi', theme: 'dark', config: { theme: 'dark', language: 'vi' } }));
    const dark = await look();
    assert.equal(dark.root, 'dark');
    assert.equal(dark.shell, 'dark');
    assert.notEqual(dark.bg, light.bg, 'the palette follows');
    assert.notEqual(dark.icon, light.icon, 'sun instead of moon');
    assert.equal(dark.tab, 'Cài đặt');
    assert.equal(await p.page.evaluate(() => window.__stillHere), true, 'not reloaded');
    assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'vi');
  });
});
