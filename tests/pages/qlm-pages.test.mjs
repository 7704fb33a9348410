// The 517-QLM pages in headless Chromium against a stand-in 517-QLM
// (qlm-harness.mjs): the main view's identity and register browser, the
// register access and snapshots of the advanced page, the names page, the
// ribbon of the set, and the stack view shown for a 517-QLM.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
    launch, openQlmPage, goTo, connectAndCycle, execs, initialByte,
    MAIN_URL, NAMES_URL, ADVANCED_URL, STACK_URL, IDENTITY,
} from './qlm-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const TEST = { timeout: 120000 };
const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');

async function withPage(opts, body) {
    const t = await openQlmPage(browser, opts);
    try {
        await body(t);
        assert.deepEqual(t.errors, [], 'page errors');
    } finally {
        await t.context.close();
    }
}

// The grids as shown: { page: { state, changed, cells: { reg: [text, marked] } } } for the asked registers.
function grid(page, p, regs) {
    return page.evaluate(([pg, rs]) => {
        const h = (n) => n.toString(16).toUpperCase().padStart(2, '0');
        const root = document.querySelector(`.qlm-grid[data-page="${h(pg)}"]`);
        return {
            hidden: root.hidden,
            state: root.querySelector('.grid-state').textContent,
            changed: root.querySelector('.grid-changed').textContent,
            cells: rs.map((r) => {
                const td = document.getElementById(`qlm_${h(pg)}_${h(r)}`);
                return [td.textContent, td.className === 'chg'];
            }),
        };
    }, [p, regs]);
}

// Counts the DOM changes inside the grids while fn runs in the page.
async function gridMutations(page, fn) {
    await page.evaluate(() => {
        window.__mutations = [];
        window.__observer = new MutationObserver((list) => {
            list.forEach((m) => window.__mutations.push(m.target.nodeType === 3 ? m.target.parentNode.id : m.target.id));
        });
        window.__observer.observe(document.getElementById('qlm_grids'),
            { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await fn();
    return page.evaluate(() => {
        window.__observer.takeRecords().forEach((m) => window.__mutations.push(m.target.id));
        window.__observer.disconnect();
        return [...new Set(window.__mutations)];
    });
}

/* ---------- main view ---------- */

test('main view: identity first, then the module\'s own refresh fills one grid per page in one pass', TEST, async () => {
    await withPage({}, async (t) => {
        const { page } = t;
        assert.equal(await page.locator('.qlm-grid').count(), 112);
        assert.deepEqual(await grid(page, 0x08, [0]), { hidden: false, state: 'not read yet', changed: '', cells: [['', false]] });

        await connectAndCycle(page, 1);
        // The start command first, alone; then the module's default list.
        assert.equal(execs(t)[0], 'n 63 01 1986\r\n');
        const refresh = t.bridgeCalls.filter((c) => c[0] === 'start_data_refresh');
        assert.deepEqual(refresh, [['start_data_refresh', '']]);
        assert.ok(t.bridgeCalls.some((c) => c[0] === 'screenIsKTE' && c[1] === true), 'probe with the start command');

        assert.equal(await page.textContent('#qlm_identity'), IDENTITY);
        const states = await page.$$eval('.qlm-grid .grid-state', (els) => els.filter((e) => e.textContent !== '').length);
        assert.equal(states, 0, 'every page read in the first pass');
        for (const p of [0x08, 0x40, 0x77]) {
            const g = await grid(page, p, [0, 0x30, 255]);
            assert.deepEqual(g.cells, [0, 0x30, 255].map((r) => [hex2(initialByte(p, r)), false]), `page ${hex2(p)}`);
        }
        assert.equal(await page.textContent('#qlm_pass'), 'Pass 1: 112 of 112 pages read');
    });
});

test('main view: a repeated pass touches no cell; a changed byte is marked, and only its cell is written', TEST, async () => {
    await withPage({}, async (t) => {
        const { page } = t;
        await connectAndCycle(page, 1);
        const same = await gridMutations(page, () => page.evaluate(() => window.__qlm.cycle()));
        assert.deepEqual(same, [], 'an unchanged pass leaves the grids alone');

        await page.evaluate(() => window.__qlm.poke(0x40, 0x30, 0x5A));
        const changed = await gridMutations(page, () => page.evaluate(() => window.__qlm.cycle()));
        // The cell, and the grid's count of changes.
        assert.deepEqual(changed.filter((id) => id).sort(), ['qlm_40_30']);
        assert.equal(changed.length, 2, JSON.stringify(changed));
        const g = await grid(page, 0x40, [0x2F, 0x30, 0x31]);
        assert.deepEqual(g.cells, [[hex2(initialByte(0x40, 0x2F)), false], ['5A', true], [hex2(initialByte(0x40, 0x31)), false]]);
        assert.equal(g.changed, '1 changed');
        assert.equal(await page.getAttribute('#qlm_40_30', 'title'), `Register 30: was ${hex2(initialByte(0x40, 0x30))}`);

        // Held a while, then cleared by a pass that brings no change.
        await page.waitForTimeout(3100);
        await page.evaluate(() => window.__qlm.cycle());
        assert.deepEqual((await grid(page, 0x40, [0x30])).cells, [['5A', false]]);
        assert.equal((await grid(page, 0x40, [0x30])).changed, '');
    });
});

test('main view: the filter shows the pages asked for, or only those with changes', TEST, async () => {
    await withPage({}, async (t) => {
        const { page } = t;
        await connectAndCycle(page, 1);
        const shown = () => page.$$eval('.qlm-grid', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.page));
        await page.fill('#qlm_filter', '40 60-62');
        assert.deepEqual(await shown(), ['40', '60', '61', '62']);
        await page.fill('#qlm_filter', '60-5F');
        assert.equal(await page.getAttribute('#qlm_filter', 'aria-invalid'), 'true');
        assert.match(await page.textContent('#qlm_filter_message'), /lower first/);
        assert.deepEqual(await shown(), ['40', '60', '61', '62'], 'a bad filter changes nothing');
        await page.fill('#qlm_filter', '');
        assert.equal((await shown()).length, 112);

        await page.check('#qlm_changed_only');
        assert.deepEqual(await shown(), []);
        assert.equal(await page.isVisible('#qlm_none_shown'), true);
        await page.evaluate(() => { window.__qlm.poke(0x12, 0x00, 0xEE); window.__qlm.cycle(); });
        assert.deepEqual(await shown(), ['12']);
        assert.equal(await page.isVisible('#qlm_none_shown'), false);
    });
});

test('main view: a page the board does not answer says so and keeps its last values', TEST, async () => {
    await withPage({}, async (t) => {
        const { page } = t;
        await connectAndCycle(page, 1);
        await page.evaluate(() => { const b = window.__qlm.board(); b.failing.push('mf00r 00 00 20 00 100'); window.__qlm.keep(b); });
        await page.evaluate(() => window.__qlm.cycle());
        const g = await grid(page, 0x20, [0]);
        assert.equal(g.state, 'no answer');
        assert.deepEqual(g.cells, [[hex2(initialByte(0x20, 0)), false]]);
        assert.equal(await page.getAttribute('.qlm-grid[data-page="20"]', 'class'), 'qlm-grid no-data');
    });
});

/* ---------- advanced page ---------- */

async function field(page, values) {
    for (const [id, v] of Object.entries(values)) await page.fill('#' + id, v);
}

test('advanced: a register written is read back, and the main view marks it changed', TEST, async () => {
    await withPage({}, async (t) => {
        const { page } = t;
        await connectAndCycle(page, 1);
        await goTo(t, ADVANCED_URL);
        assert.ok(t.bridgeCalls.some((c) => c[0] === 'stop_data_refresh'), 'the refresh stops for page commands');

        await field(page, { raw_page: '40', raw_register: '30', raw_count: '2' });
        await page.click('#raw_read');
        await page.waitForFunction(() => /good/.test(document.getElementById('raw_message').className));
        assert.equal(await page.textContent('#raw_message'),
            `Page 0x40, 0x30-0x31: ${hex2(initialByte(0x40, 0x30))} ${hex2(initialByte(0x40, 0x31))}`);
        assert.equal(execs(t).at(-1), 'mf00r 00 00 40 00 100\r\n');
        assert.equal(await page.getAttribute('#raw_40_30', 'class'), 'asked');

        await field(page, { raw_data: '5a' });
        await page.click('#raw_write');
        await page.waitForFunction(() => /good|error/.test(document.getElementById('raw_message').className));
        assert.equal(await page.textContent('#raw_message'), 'Wrote page 0x40, 0x30: 5A; read back the same.');
        assert.deepEqual(execs(t).slice(-2), ['mf00w 00 00 40 30 001 5A.\r\n', 'mf00r 00 00 40 00 100\r\n']);
        assert.equal(await page.textContent('#raw_40_30'), '5A');
        assert.equal(await page.getAttribute('#raw_40_30', 'class'), 'chg asked');
        const confirm = t.bridgeCalls.find((c) => c[0] === 'confirm_dialog');
        assert.deepEqual(confirm.slice(1), ['WRITE REGISTERS', 'Write 5A to page 0x40 from register 0x30?\n\nAre you sure?']);

        await goTo(t, MAIN_URL);
        assert.deepEqual((await grid(page, 0x40, [0x30])).cells, [['5A', true]], 'marked as soon as it shows');
    });
});

test('advanced: fields are checked, and a refused write or a changed read-back is said', TEST, async () => {
    await withPage({ url: ADVANCED_URL }, async (t) => {
        const { page } = t;
        await page.evaluate(() => window.__qlm.emit('board_status', 2));
        const before = execs(t).length;
        const cases = [
            [{ raw_page: '80' }, '#raw_read', 'raw_page', /Page must be/],
            [{ raw_page: '40', raw_register: 'G0' }, '#raw_read', 'raw_register', /Register must be/],
            [{ raw_register: '00', raw_count: '300' }, '#raw_read', 'raw_count', /Count must be/],
            [{ raw_count: '1', raw_data: '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17' }, '#raw_write', 'raw_data', /at most 16/],
        ];
        for (const [values, button, invalid, why] of cases) {
            await field(page, values);
            await page.click(button);
            assert.match(await page.textContent('#raw_message'), why, JSON.stringify(values));
            assert.equal(await page.getAttribute('#' + invalid, 'aria-invalid'), 'true');
        }
        assert.equal(execs(t).length, before, 'nothing sent for a bad field');

        // The board refuses writes to page 0x42.
        await page.evaluate(() => { const b = window.__qlm.board(); b.readOnly.push(0x42); window.__qlm.keep(b); });
        await field(page, { raw_page: '42', raw_register: '06', raw_data: '00' });
        await page.click('#raw_write');
        // The message of the last bad field is an error too: wait for this one.
        await page.waitForFunction(() => /refused/.test(document.getElementById('raw_message').textContent));
        assert.match(await page.getAttribute('#raw_message', 'class'), /error/);
        assert.match(await page.textContent('#raw_message'), /refused the write \(COMMAND FAILED\)/);
        assert.deepEqual(t.bridgeCalls.filter((c) => c[0] === 'alert_dialog').map((c) => c[1]), ['ERROR']);

        // A register that does not keep what was written.
        await page.evaluate(() => {
            const exec = window.qtobj.exec;
            window.qtobj.exec = (cmd) => {
                exec(cmd);
                if (cmd.startsWith('mf00w')) setTimeout(() => window.__qlm.poke(0x40, 0x31, 0x00), 0);
            };
        });
        await field(page, { raw_page: '40', raw_register: '30', raw_data: '11 22' });
        await page.click('#raw_write');
        await page.waitForFunction(() => /took the write/.test(document.getElementById('raw_message').textContent));
        assert.equal(await page.textContent('#raw_message'),
            'The board took the write, but page 0x40 reads back 0x30-0x31: 11 00 (written: 11 22).');

        // Cancelled: nothing written.
        await page.evaluate(() => { window.__qlm.confirmAnswer = 'false'; });
        const sent = execs(t).length;
        await page.click('#raw_write');
        await page.waitForFunction(() => document.getElementById('raw_message').textContent === 'Write cancelled.');
        assert.equal(execs(t).length, sent);
    });
});

test('advanced: a snapshot reads every page afresh, and loads back into offline mode on the main view', TEST, async () => {
    await withPage({ url: ADVANCED_URL }, async (t) => {
        const { page } = t;
        await page.evaluate(() => window.__qlm.emit('board_status', 2));
        await page.evaluate(() => {
            const b = window.__qlm.board();
            b.failing.push('mf00r 00 00 33 00 100');
            window.__qlm.keep(b);
            window.__fakeFileAnswers({ save: '/home/tech/qlm.json', open: '/home/tech/qlm.json' });
        });
        await page.click('#save_snapshot');
        await page.waitForFunction(() => /saved to/.test(document.getElementById('snapshot_message').textContent), null,
            { timeout: 60000 });
        assert.equal(execs(t).filter((c) => c.startsWith('mf00r')).length, 112);
        const files = await page.evaluate(() => JSON.parse(sessionStorage.getItem('__fake_files')));
        const snap = JSON.parse(files['/home/tech/qlm.json']);
        assert.equal(snap.fileType, 'Data Snapshot: QLM');
        assert.equal(snap.I2CData.local[0][0x40][0x30], hex2(initialByte(0x40, 0x30)));
        assert.equal(snap.I2CData.local[0][0x33], null, 'a page the board did not answer is left out');

        // A snapshot of another board is refused by name.
        await page.evaluate(() => {
            const files = JSON.parse(sessionStorage.getItem('__fake_files'));
            files['/home/tech/kte.json'] = JSON.stringify({ software: 'A5', timeOfSnapshot: '2025-03-11 14:25:01.000',
                fileType: 'Data Snapshot: KTE', I2CData: { local: [[null, ['00']]], remote: [] } });
            sessionStorage.setItem('__fake_files', JSON.stringify(files));
            window.__fakeFileAnswers({ open: '/home/tech/kte.json' });
        });
        await page.click('#load_snapshot');
        await page.waitForFunction(() => /error/.test(document.getElementById('snapshot_message').className));
        assert.match(await page.textContent('#snapshot_message'), /taken of a 507-KTE .*shows a 517-QLM/);

        // Its own snapshot, after the board changed: offline mode shows the file.
        await page.evaluate(() => { window.__qlm.poke(0x40, 0x30, 0xEE); window.__fakeFileAnswers({ open: '/home/tech/qlm.json' }); });
        await Promise.all([page.waitForEvent('load'), page.click('#load_snapshot')]);
        await page.waitForFunction(() => document.body.style.visibility === 'visible');
        assert.equal(await page.isVisible('#offline_note'), true);
        assert.equal(await page.isDisabled('#raw_read'), true);
        assert.equal(await page.isDisabled('#raw_write'), true);
        const sent = execs(t).length;
        await goTo(t, MAIN_URL);
        assert.deepEqual((await grid(page, 0x40, [0x30])).cells, [[hex2(initialByte(0x40, 0x30)), false]]);
        assert.equal((await grid(page, 0x33, [0])).state, 'not read yet');
        assert.equal(await page.textContent('#qlm_identity'), '\u2014');
        assert.equal(await page.textContent('#qlm_identity_note'), 'not part of a register snapshot');
        assert.equal(execs(t).length, sent, 'nothing is sent offline');
    });
});

/* ---------- names page ---------- */

test('names: every name of both ends is shown, and a changed one is kept by the module', TEST, async () => {
    await withPage({ url: NAMES_URL }, async (t) => {
        const { page } = t;
        await page.waitForFunction(() => document.getElementById('local_serial_slot1card1_serial1').value !== '');
        const asked = t.bridgeCalls.filter((c) => c[0] === 'request_setting').map((c) => c[1]);
        assert.equal(asked.length, 136);
        assert.equal(await page.inputValue('#local_serial_slot1card1_serial1'), 'SERIAL #1');
        assert.equal(await page.inputValue('#remote_ethernet_slot2card4_ethernet4'), 'ETHERNET #4');
        assert.equal(await page.inputValue('#local_motherboard_video3'), 'VIDEO #3');
        assert.equal(await page.isVisible('#remote_serial_slot1card1_serial1'), false, 'one end at a time');
        assert.equal(await page.isDisabled('#names_save'), true);

        await page.fill('#local_serial_slot1card1_serial1', '  Door panel ');
        assert.match(await page.getAttribute('#local_serial_slot1card1_serial1', 'class'), /option-altered/);
        await page.click('#tab_remote');
        await page.fill('#remote_serial_slot1card1_serial1', '');
        assert.equal(await page.getAttribute('#remote_serial_slot1card1_serial1', 'aria-invalid'), 'true');
        await page.click('#names_save');
        assert.match(await page.textContent('#names_message'), /serial 1: A name cannot be empty/);
        assert.equal(t.bridgeCalls.filter((c) => c[0] === 'update_setting').length, 0, 'nothing kept while one is wrong');

        await page.fill('#remote_serial_slot1card1_serial1', 'Far door');
        await page.click('#names_save');
        await page.waitForFunction(() => /good/.test(document.getElementById('names_message').className));
        assert.deepEqual(t.bridgeCalls.filter((c) => c[0] === 'update_setting').map((c) => c.slice(1)).sort(),
            [['local_serial_slot1card1_serial1', 'Door panel'], ['remote_serial_slot1card1_serial1', 'Far door']]);
        assert.match(await page.textContent('#names_message'), /2 names changed.*save the project/);
        assert.equal(await page.isDisabled('#names_save'), true);

        // Read back from the module when the page opens again.
        await goTo(t, NAMES_URL);
        await page.waitForFunction(() => document.getElementById('local_serial_slot1card1_serial1').value !== '');
        assert.equal(await page.inputValue('#local_serial_slot1card1_serial1'), 'Door panel');
        assert.equal(await page.inputValue('#remote_serial_slot1card1_serial1'), 'Far door');
        assert.equal(await page.inputValue('#local_serial_slot1card1_serial2'), 'SERIAL #2');
    });
});

test('names: discarding puts back what the module keeps', TEST, async () => {
    await withPage({ url: NAMES_URL }, async (t) => {
        const { page } = t;
        await page.waitForFunction(() => document.getElementById('local_motherboard_video1').value !== '');
        await page.fill('#local_motherboard_video1', 'Camera');
        await page.click('#names_discard');
        assert.equal(await page.inputValue('#local_motherboard_video1'), 'VIDEO #1');
        assert.equal(t.bridgeCalls.filter((c) => c[0] === 'update_setting').length, 0);
    });
});

/* ---------- ribbon and stack view ---------- */

test('ribbon: the 517-QLM set links its own pages and offers no board type', TEST, async () => {
    await withPage({}, async (t) => {
        const frame = t.page.frameLocator('#headerKTE');
        await t.page.waitForFunction(() => document.getElementById('headerKTE').contentDocument?.documentElement.dataset.hostReady === 'true');
        const links = await t.page.evaluate(() => {
            const doc = document.getElementById('headerKTE').contentDocument;
            return [...doc.querySelectorAll('nav .nav-link')].filter((a) => !a.hidden).map((a) => a.textContent.trim());
        });
        assert.deepEqual(links, ['Main View', 'Advanced', 'Names', 'Reload']);
        assert.equal(await frame.locator('.brand').textContent(), '517-QLM');
        assert.equal(await frame.locator('#boardtypes').isHidden(), true);
        assert.equal(await frame.locator('label[for=boardtypes]').isHidden(), true);
        await frame.locator('#Nav-Tavik').click();
        await t.page.waitForURL(NAMES_URL);
        await t.page.waitForFunction(() => document.body.style.visibility === 'visible');
        await t.page.frameLocator('#headerKTE').locator('#Nav-Engineering').click();
        await t.page.waitForURL(ADVANCED_URL);
    });
});

test('stack view: a 517-QLM module is told so, and nothing more is asked of its board', TEST, async () => {
    for (const how of ['module list', 'reply']) {
        await withPage({ url: STACK_URL, moduleType: how === 'module list' ? '517-QLM' : '507-KTE' }, async (t) => {
            const { page } = t;
            if (how === 'reply') {
                // The module list named no 517-QLM; the first reply does.
                assert.equal(await page.isVisible('#qlm_notice'), false);
                await page.evaluate(() => window.__qlm.emit('board_status', 2));
            }
            await page.waitForSelector('#qlm_notice', { state: 'visible' });
            assert.equal(await page.isVisible('#loading_text'), false, how);
            const sent = execs(t).length;
            await page.waitForTimeout(5500);
            assert.equal(execs(t).length, sent, `${how}: the one-shot read is not sent again`);
            await page.click('#qlm_open');
            await page.waitForURL(MAIN_URL);
        });
    }
});
