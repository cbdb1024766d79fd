// Overview and Teaching in Arabic, Urdu, Thai and Japanese, chosen through the language menu in
// 账户: the document's lang and dir follow, Arabic and Urdu mirror the layout (navigation on the
// right, the class list at the start of the reading order), nothing overflows the window, and each
// screen is saved as a screenshot for a person to look at.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { KEYRING_MODE, signedInSuite } from './harness.mjs';

const skip = KEYRING_MODE === 'unlocked' ? false : 'needs an unlocked private keyring (with_keyring.sh unlocked)';
const TIMEOUT = { timeout: 240_000 };

const LANGUAGES = [
    { code: 'ar', tag: 'ar', name: 'العربية', dir: 'rtl' },
    { code: 'ur', tag: 'ur', name: 'اردو', dir: 'rtl' },
    { code: 'th', tag: 'th', name: 'ไทย', dir: 'ltr' },
    { code: 'ja', tag: 'ja', name: '日本語', dir: 'ltr' },
];

// Where the main landmarks sit, in CSS pixels, and whether anything is wider than the window.
const LAYOUT = `
    const box = (sel) => { const e = document.querySelector(sel); if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, right: r.right }; };
    return {
        lang: document.documentElement.lang,
        dir: document.documentElement.dir,
        nav: box('nav'),
        main: box('.rp-main'),
        list: box('.rp-pane-list'),
        detail: box('.rp-pane-detail'),
        overflow: document.documentElement.scrollWidth - window.innerWidth,
    };`;

describe('languages', { skip }, () => {
    const suite = signedInSuite();

    async function choose(language) {
        await suite.app.nav('account');
        await suite.app.waitFor('select[name="locale"]');
        const label = await suite.app.execute(
            'const o = document.querySelector(`select[name="locale"] option[value="${arguments[0]}"]`); return o ? o.textContent.trim() : null;',
            [language.code],
        );
        assert.equal(label, language.name, `the menu lists ${language.code} by its own name`);
        await suite.app.click(`select[name="locale"] option[value="${language.code}"]`);
        await suite.app.waitUntil('return document.documentElement.lang === arguments[0]', { args: [language.tag], what: `lang=${language.tag}` });
    }

    for (const language of LANGUAGES) {
        test(`${language.code}: Overview and Teaching`, TIMEOUT, async () => {
            await choose(language);

            await suite.app.nav('overview');
            await suite.app.waitForScreen('overview');
            await suite.app.waitUntil(
                'const s = document.querySelector(\'[data-screen="overview"]:not(nav [data-screen])\'); return s && !s.querySelector(".rp-skeleton, [aria-busy=\\"true\\"]");',
                { what: 'Overview with its figures' },
            );
            await suite.app.screenshot(`lang-${language.code}-overview`);
            await suite.app.assertClean(`on Overview in ${language.code}`);
            const overview = await suite.app.execute(LAYOUT);
            assert.equal(overview.dir, language.dir);
            assert.ok(overview.overflow <= 0, `Overview in ${language.code} is ${overview.overflow}px wider than the window`);
            // The 1080 px window shows the side column: at the right edge in a right-to-left language.
            if (language.dir === 'rtl') assert.ok(overview.nav.left > overview.main.left, `nav on the right: ${JSON.stringify(overview)}`);
            else assert.ok(overview.nav.left < overview.main.left, `nav on the left: ${JSON.stringify(overview)}`);

            await suite.app.nav('teaching');
            await suite.app.clickText('三年级2班', { selector: '.rp-hairline-item' });
            await suite.app.waitForText('第五单元 口算练习');
            await suite.app.clickText('吴明哲', { selector: '.rp-chip, button' });
            await suite.app.waitFor('.rp-pane-aside .rp-btn, .rp-pane-aside button');
            await suite.app.screenshot(`lang-${language.code}-teaching`);
            await suite.app.assertClean(`on Teaching in ${language.code}`);
            const teaching = await suite.app.execute(LAYOUT);
            assert.ok(teaching.overflow <= 0, `Teaching in ${language.code} is ${teaching.overflow}px wider than the window`);
            if (language.dir === 'rtl') assert.ok(teaching.list.left > teaching.detail.left, `class list on the right: ${JSON.stringify(teaching)}`);
            else assert.ok(teaching.list.left < teaching.detail.left, `class list on the left: ${JSON.stringify(teaching)}`);
        });
    }

    // At the window's minimum width the navigation is a bottom bar; its labels (Thai and Arabic
    // ones are the longest) must fit their buttons.
    test('the bottom navigation at 800 px in Arabic and Thai', TIMEOUT, async () => {
        await suite.app.setWindowSize(800, 600);
        for (const language of LANGUAGES.filter((l) => l.code === 'ar' || l.code === 'th')) {
            await choose(language);
            await suite.app.nav('overview');
            await suite.app.screenshot(`lang-${language.code}-overview-800`);
            const seen = await suite.app.execute(`
                const clipped = [...document.querySelectorAll('nav [data-screen]')]
                    .filter((b) => b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1)
                    .map((b) => b.dataset.screen);
                return { clipped, overflow: document.documentElement.scrollWidth - window.innerWidth };`);
            assert.deepEqual(seen.clipped, [], `nav labels clipped in ${language.code}`);
            assert.ok(seen.overflow <= 0, `${language.code} at 800 px is ${seen.overflow}px wider than the window`);
            await suite.app.assertClean(`at 800 px in ${language.code}`);
        }
    });
});
