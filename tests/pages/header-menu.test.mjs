// The ribbon's settings menu (project and program commands, recent
// projects) and its module switcher, in a page with the stand-in bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { launch, openPage, ribbon } from './stackview-harness.mjs';

const require = createRequire(import.meta.url);
const { parseModules, moduleLabel, moduleTitle, boardLight, recentEntry } = require('../../html/scripts/header-menu.js');

const TWO = [
    { id: 0, type: '507-KTE', port: 'COM7', board: 2, selected: true },
    { id: 1, type: '517-QLM', port: '<None>', board: 4, selected: false },
];

/* ---------- texts, under Node ---------- */

test('header menu: module texts, lights and recent entries', () => {
    assert.deepEqual(parseModules(JSON.stringify(TWO)), TWO);
    assert.deepEqual(parseModules('not json'), []);
    assert.deepEqual(parseModules('{"id":1}'), []);
    assert.equal(moduleLabel(TWO[0]), '507-KTE \u00b7 COM7');
    assert.equal(moduleLabel(TWO[1]), '517-QLM \u00b7 no port');
    assert.equal(moduleTitle(TWO[0]), '507-KTE on COM7: the board is connected');
    assert.equal(moduleTitle({ type: '507-KTE', port: '', board: 9 }), '507-KTE on no port: not connected yet');
    assert.deepEqual([0, 1, 2, 3, 4, 7].map(boardLight),
                     ['status off', 'status partial', 'status good', 'status error', 'status error', 'status off']);
    assert.deepEqual(recentEntry('/home/tech/sites/north.tdp'), { name: 'north.tdp', folder: '/home/tech/sites' });
    assert.deepEqual(recentEntry('/north.tdp'), { name: 'north.tdp', folder: '/' });
});

/* ---------- in a page ---------- */

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function withRibbon(opts, body) {
    const { page, context, errors } = await openPage(browser, opts);
    try {
        const frame = await ribbon(page);
        await frame.waitForFunction(() => document.documentElement.dataset.hostReady === 'true');
        await body({ page, frame });
        assert.deepEqual(errors, [], 'page errors');
    } finally {
        await context.close();
    }
}

const calls = (page, name) => page.evaluate((n) => window.__tavik.calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
// A command runs once the closed menu has been painted.
const callsSoon = async (page, name, count = 1) => {
    await page.waitForFunction(([n, k]) => window.__tavik.calls.filter((c) => c[0] === n).length >= k, [name, count]);
    return calls(page, name);
};
const emitModules = (page, list) => page.evaluate((l) => {
    window.__tavik.modules = l;
    window.__tavik.emit('module_list_updated', JSON.stringify(l));
}, list);
const frameHeight = (page) => page.evaluate(() => document.getElementById('headerKTE').getBoundingClientRect().height);

test('header menu: every command reaches its bridge slot and closes the menu first', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        await emitModules(page, TWO);
        const cases = [
            ['Menu-New', 'new_project'], ['Menu-Open', 'open_project'], ['Menu-Save', 'save_project_file'],
            ['Menu-SaveAs', 'save_project_as'], ['Menu-AddModules', 'add_modules'],
            ['Menu-RemoveModule', 'remove_module'], ['Menu-Help', 'show_help_manual'],
            ['Menu-About', 'show_about'], ['Menu-Exit', 'exit_application'],
        ];
        for (const [id, slot] of cases) {
            await frame.click('#settings-button');
            assert.equal(await frame.evaluate(() => document.getElementById('settings').hidden), false, id);
            // The whole menu shows: the frame has grown over the page to hold it.
            const bottom = await frame.evaluate((i) => document.getElementById(i).getBoundingClientRect().bottom, id);
            assert.ok(await frameHeight(page) >= bottom, `${id} inside the frame`);
            await frame.click(`#${id}`);
            assert.equal(await frame.evaluate(() => document.getElementById('settings').hidden), true, id);
            assert.equal(await frameHeight(page), 56, `${id}: the frame back to the bar`);
            assert.deepEqual(await callsSoon(page, slot), [[]], id);
        }
    });
});

test('header menu: the keyboard opens the menu and runs an entry; Escape closes it', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        await frame.focus('#settings-button');
        await frame.press('#settings-button', 'Enter');
        assert.equal(await frame.evaluate(() => document.getElementById('settings').hidden), false);
        await frame.press('#settings-button', 'Escape');
        assert.equal(await frame.evaluate(() => document.getElementById('settings').hidden), true);
        await frame.press('#settings-button', 'Enter');
        await frame.focus('#Menu-Help');
        await frame.press('#Menu-Help', 'Enter');
        assert.deepEqual(await callsSoon(page, 'show_help_manual'), [[]]);
    });
});

test('header menu: Open Recent lists the recent projects and opens the one chosen', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        await page.evaluate(() => { window.__tavik.recent = ['/home/tech/north.tdp', '/home/tech/old/south site.tdp']; });
        await frame.click('#settings-button');
        await frame.click('#Menu-Recent');
        await frame.waitForFunction(() => !document.getElementById('recent-list').hidden);
        const entries = await frame.evaluate(() => [...document.querySelectorAll('#recent-list .menu-item')]
            .map((a) => [a.querySelector('.recent-name').textContent, a.querySelector('.recent-folder').textContent, a.title]));
        assert.deepEqual(entries, [
            ['north.tdp', '/home/tech', '/home/tech/north.tdp'],
            ['south site.tdp', '/home/tech/old', '/home/tech/old/south site.tdp'],
        ]);
        const last = await frame.evaluate(() => document.querySelector('#recent-list .menu-item:last-child').getBoundingClientRect().bottom);
        assert.ok(await frameHeight(page) >= last, 'the list inside the frame');
        await frame.click('#recent-list .menu-item:last-child');
        assert.deepEqual(await callsSoon(page, 'open_recent_project'), [['/home/tech/old/south site.tdp']]);
        assert.equal(await frame.evaluate(() => document.getElementById('settings').hidden), true);

        // Opened again with nothing recent: says so.
        await page.evaluate(() => { window.__tavik.recent = []; });
        await frame.click('#settings-button');
        assert.equal(await frame.evaluate(() => document.getElementById('recent-list').hidden), true, 'closed with the menu');
        await frame.click('#Menu-Recent');
        await frame.waitForFunction(() => !document.getElementById('recent-list').hidden);
        assert.equal(await frame.evaluate(() => document.getElementById('recent-list').textContent), 'No recent projects');
    });
});

test('header menu: one module shows no switcher and cannot be removed; two show the switcher', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        const state = () => frame.evaluate(() => ({
            switcher: !document.getElementById('module-current').hidden,
            text: document.getElementById('module-current-text').textContent,
            light: document.getElementById('module-current-light').className,
            remove: document.getElementById('Menu-RemoveModule').getAttribute('aria-disabled'),
        }));
        await emitModules(page, [TWO[0]]);
        assert.deepEqual(await state(), { switcher: false, text: '', light: 'status off', remove: 'true' });
        await frame.click('#settings-button');
        await frame.click('#Menu-RemoveModule', { force: true });
        await frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
        assert.deepEqual(await calls(page, 'remove_module'), [], 'nothing to remove');

        await emitModules(page, TWO);
        assert.deepEqual(await state(), { switcher: true, text: '507-KTE \u00b7 COM7', light: 'status good', remove: 'false' });
        // The second board's light follows its module.
        await emitModules(page, [TWO[0], { ...TWO[1], port: 'COM8', board: 2, selected: true }].map((m, i) => ({ ...m, selected: i === 1 })));
        assert.deepEqual(await state(), { switcher: true, text: '517-QLM \u00b7 COM8', light: 'status good', remove: 'false' });
    });
});

test('header menu: the switcher lists every module with its light and port; choosing one selects it', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        // The list is there when the ribbon loads: the bridge is asked for it.
        await page.addInitScript((list) => { if (window.__tavik) window.__tavik.modules = list; }, TWO);
        await page.reload();
        frame = await ribbon(page);
        await frame.waitForFunction(() => !document.getElementById('module-current').hidden);
        await frame.click('#module-current');
        const entries = await frame.evaluate(() => [...document.querySelectorAll('#module-list .module-choice')].map((a) => ({
            light: a.children[0].className, type: a.children[1].textContent, port: a.children[2].textContent,
            tick: a.children[3].textContent, selected: a.getAttribute('aria-selected'),
        })));
        assert.deepEqual(entries, [
            { light: 'status good', type: '507-KTE', port: 'COM7', tick: '\u2713', selected: 'true' },
            { light: 'status error', type: '517-QLM', port: 'no port', tick: '', selected: 'false' },
        ]);
        const bottom = await frame.evaluate(() => document.getElementById('module-list').getBoundingClientRect().bottom);
        assert.ok(await frameHeight(page) >= bottom, 'the list inside the frame');
        // The one shown is chosen again: nothing to do.
        await frame.click('#module-list .module-choice:first-child');
        assert.deepEqual(await calls(page, 'select_module'), []);
        assert.equal(await frame.evaluate(() => document.getElementById('module-list').hidden), true);
        await frame.click('#module-current');
        await frame.click('#module-list .module-choice:last-child');
        assert.deepEqual(await calls(page, 'select_module'), [[1]]);
        // A click in the page closes an open list.
        await frame.click('#module-current');
        await page.mouse.click(500, 500);
        assert.equal(await frame.evaluate(() => document.getElementById('module-list').hidden), true);
        assert.equal(await frameHeight(page), 56);
    });
});

// Two frames: what a change of layout sets off has run by then.
const settled = (frame) => frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('header menu: the same module list again touches nothing', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        await emitModules(page, TWO);
        await settled(frame);
        await frame.evaluate(() => {
            window.__mutations = 0;
            new MutationObserver((m) => { window.__mutations += m.length; })
                .observe(document.getElementById('main'), { subtree: true, childList: true, attributes: true, characterData: true });
        });
        await emitModules(page, TWO);
        await frame.evaluate(() => new Promise((r) => setTimeout(r, 50)));
        assert.equal(await frame.evaluate(() => window.__mutations), 0);
    });
});

test('header menu: every page set carries the settings menu and the switcher', async () => {
    for (const set of ['507-KTE/stack-view.html', '507-KTE/motherboard.html', '507-KTE/settings/EX-settings.html?module=local&card=1',
        '507-KTV2/main-view.html', '507-XFP/XFP-main-view.html']) {
        await withRibbon({ url: `http://tavik.test/html/${set}` }, async ({ page, frame }) => {
            await emitModules(page, TWO);
            assert.equal(await frame.evaluate(() => document.getElementById('module-current').hidden), false, set);
            await frame.click('#settings-button');
            const entries = await frame.evaluate(() => [...document.querySelectorAll('#app-menu > .menu-item')]
                .map((a) => a.firstChild.textContent));
            assert.deepEqual(entries, ['New', 'Open...', 'Open Recent', 'Save', 'Save As...', 'Add Modules...',
                'Remove This Module...', 'Help Manual', 'About...', 'Exit'], set);
            await frame.click('#Menu-About');
            assert.deepEqual(await callsSoon(page, 'show_about'), [[]], set);
        });
    }
});

test('header menu: the links give way to the switcher and a log being recorded, and nothing overlaps', async () => {
    const RECORDING = { clog_file_handle: '0', clog_file_path: '/home/tech/logs/site.jsonl',
                        clog_start_time: String(Date.now() - 3723000), clog_records: '12345' };
    // [window width, modules, recording, the links' words shown]
    const cases = [
        [1280, [TWO[0]], false, true],
        [1024, [TWO[0]], false, true],
        [1440, TWO, true, true],
        [1024, TWO, true, false],
        [960, TWO, true, false],
    ];
    for (const [width, modules, recording, words] of cases) {
        const what = `${width} px, ${modules.length} module(s)${recording ? ', recording' : ''}`;
        await withRibbon({ viewport: { width, height: 600 }, storage: recording ? RECORDING : {} }, async ({ page, frame }) => {
            await emitModules(page, modules);
            // A board connected: the link lights are on in the Optical link.
            await frame.evaluate(() => {
                for (const id of ['uplinkArrow', 'downlinkArrow']) document.getElementById(id).hidden = false;
                for (const id of ['uplinkStatus', 'downlinkStatus']) document.getElementById(id).className = 'status good';
            });
            await settled(frame);
            const seen = await frame.evaluate(() => {
                const shown = (e) => e.getClientRects().length > 0;
                const parts = [...document.querySelectorAll('#main > *, nav > a, .right > *')]
                    .filter((e) => shown(e) && e.tagName !== 'NAV' && !e.classList.contains('right'));
                return {
                    recording: shown(document.getElementById('Record-State')),
                    words: [...document.querySelectorAll('nav > a')].filter(shown)
                        .map((a) => shown(a.querySelector('.nav-text'))),
                    titled: [...document.querySelectorAll('nav > a')].filter(shown).every((a) => a.title.length > 0),
                    boxes: parts.map((e) => { const b = e.getBoundingClientRect(); return [e.id, b.left, b.right]; })
                        .sort((a, b) => a[1] - b[1]),
                };
            });
            assert.equal(seen.recording, recording, what);
            assert.ok(seen.words.every((w) => w === words), `${what}: ${seen.words}`);
            assert.ok(seen.titled, what);
            seen.boxes.forEach(([id, left, right], i) => {
                assert.ok(left >= 0 && right <= width, `${what}: ${id} inside the window`);
                if (i > 0) assert.ok(left >= seen.boxes[i - 1][2], `${what}: ${id} overlaps ${seen.boxes[i - 1][0]}`);
            });
            if (!words) {
                // The window made wide again: the words come back.
                await page.setViewportSize({ width: 1600, height: 600 });
                await settled(frame);
                assert.equal(await frame.evaluate(() => document.getElementById('main').className), '', what);
            }
        });
    }
});
