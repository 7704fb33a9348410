// The ribbon: status tooltip texts, board, link and traffic lights, port
// and board-type selectors, navigation, page disabling, offline exit.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { launch, openPage, ribbon, connectAndRefresh } from './stackview-harness.mjs';

const require = createRequire(import.meta.url);
const { statusTooltip, isStaticPage, sinceLastReply } = require('../../html/scripts/header.js');

const PORTS = { ports: ['<None>', 'COM3', 'COM7'], selected: 'COM3' };
const NO_SEL = { ports: ['<None>', 'COM3'], selected: '<None>' };

/* ---------- texts, under Node ---------- */

test('header: status tooltip text for board and port states', () => {
    const cases = [
        [0, undefined, undefined, ''],
        [1, undefined, PORTS, 'Board is connecting'],
        [2, 1, undefined, 'Board is connected'],
        [2, 1, PORTS, "Board is connected; Port 'COM3' is open."],
        [3, 2, PORTS, "Board has lost connection; Port 'COM3' has been closed."],
        [4, 3, PORTS, "Board is unavailable; Port 'COM3' is not valid!"],
        [1, 4, PORTS, "Board is connecting; Port 'COM3' is connecting..."],
        [0, 1, PORTS, "Port 'COM3' is open."],
        [2, 0, PORTS, 'Board is connected'],
        [0, 2, NO_SEL, 'No port selected.'],
        [2, 1, NO_SEL, 'Board is connected; No port selected.'],
    ];
    for (const [board, port, info, want] of cases) {
        assert.equal(statusTooltip(board, port, info), want, `board ${board}, port ${port}, ${JSON.stringify(info)}`);
    }
});

test('header: settings and advanced pages do not flag a silent board', () => {
    const cases = [
        ['qrc:/html/507-KTE/stack-view.html', false],
        ['qrc:/html/507-KTE/advanced.html', true],
        ['qrc:/html/507-KTE/settings/EX-settings.html?module=local', true],
        ['qrc:/html/507-KTE/optical.html', false],
        ['qrc:/html/507-KTE/motherboard.html?module=advanced', false],
        ['http://tavik.test/html/507-KTE/advanced.html', true],
    ];
    for (const [address, want] of cases) assert.equal(isStaticPage(address), want, address);
});

test('header: time since the last reply carries across midnight', () => {
    assert.equal(sinceLastReply(1000, 86400000 - 2000), 3000);
    assert.equal(sinceLastReply(9000, 3000), 6000);
});

/* ---------- the ribbon in a page ---------- */

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function withRibbon(opts, body) {
    const { page, context, visited, errors, bridgeCalls } = await openPage(browser, opts);
    try {
        const frame = await ribbon(page);
        await frame.waitForFunction(() => document.documentElement.dataset.hostReady === 'true');
        await body({ page, frame, visited, bridgeCalls });
        assert.deepEqual(errors, [], 'page errors');
    } finally {
        await context.close();
    }
}

const emit = (page, name, ...args) => page.evaluate(([n, a]) => window.__tavik.emit(n, ...a), [name, args]);
const attr = (frame, id, name) => frame.evaluate(([i, n]) => document.getElementById(i)[n], [id, name]);
const calls = (page, name) => page.evaluate((n) => window.__tavik.calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);

test('header: tooltip and board light follow the signals from the module', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        await emit(page, 'ports_updated', JSON.stringify(PORTS));
        const cases = [
            // board, port, light class, tooltip
            [2, 1, 'status good', "Board is connected; Port 'COM3' is open."],
            [3, 2, 'status error', "Board has lost connection; Port 'COM3' has been closed."],
            [4, 3, 'status error', "Board is unavailable; Port 'COM3' is not valid!"],
            [0, 4, 'status error', "Port 'COM3' is connecting..."],
        ];
        for (const [board, port, light, tip] of cases) {
            await emit(page, 'port_status', port, 'COM3');
            await emit(page, 'board_status', board);
            assert.equal(await attr(frame, 'module-border', 'className'), light, `board ${board}`);
            assert.equal(await attr(frame, 'module-status', 'title'), tip, `board ${board}, port ${port}`);
        }
        // The port closes before the module says anything of the board.
        await emit(page, 'port_status', 1, 'COM3');
        await emit(page, 'board_status', 2);
        await emit(page, 'port_status', 2, 'COM3');
        assert.equal(await attr(frame, 'module-status', 'title'), "Board is connected; Port 'COM3' has been closed.");
    });
});

test('header: a port list without the selected port shows <None> and tells the module nothing', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        await emit(page, 'ports_updated', JSON.stringify({ ports: ['<None>', 'COM4'], selected: 'COM9' }));
        assert.deepEqual(await frame.evaluate(() => [...document.getElementById('ports').options].map((o) => o.value)), ['<None>', 'COM4']);
        assert.equal(await attr(frame, 'ports', 'value'), '<None>');
        assert.deepEqual(await calls(page, 'update_port_selection'), []);
    });
});

test('header: link lights follow bit 4 of register 0x06 of pages 0x42 and 0x62', async () => {
    const cases = [
        ['stackview-full.json', 'status good', 'status good'],
        ['stackview-misconfigured.json', 'status good', 'status good'],
    ];
    for (const [fixture, up, down] of cases) {
        await withRibbon({ fixture }, async ({ page, frame }) => {
            await connectAndRefresh(page, 0);
            assert.equal(await attr(frame, 'uplinkStatus', 'className'), up, fixture);
            assert.equal(await attr(frame, 'downlinkStatus', 'className'), down, fixture);
            assert.equal(await attr(frame, 'uplinkArrow', 'hidden'), false, fixture);
        });
    }
    // A faulty uplink: the same fixture with bit 4 cleared on page 0x42. A
    // page's remote statistics panel is framed in red while it lasts.
    await withRibbon({ fixture: 'stackview-full.json' }, async ({ page, frame }) => {
        await page.evaluate(() => document.body.insertAdjacentHTML('beforeend',
            '<div id="remote_statistics" style="border: 1px solid blue"></div>'));
        await connectAndRefresh(page, 0);
        const uplink = (reg6) => page.evaluate((v) => {
            const bytes = new Array(256).fill('00');
            bytes[6] = v;
            window.__tavik.emit('replyrecvd', '507-KTE\r\nv 42 00 0100\r\n' + bytes.map((b) => b + ' ').join(''));
        }, reg6);
        const border = () => page.evaluate(() => document.getElementById('remote_statistics').style.border);
        await uplink('08');
        assert.equal(await attr(frame, 'uplinkStatus', 'className'), 'status error');
        assert.equal(await attr(frame, 'downlinkStatus', 'className'), 'status good');
        assert.equal(await border(), '3px inset red');
        await uplink('18');
        assert.equal(await attr(frame, 'uplinkStatus', 'className'), 'status good');
        assert.equal(await border(), '1px solid blue');
        await uplink('08');
    });
});

test('header: choosing <None> turns the board and link lights off at once', async () => {
    await withRibbon({ fixture: 'stackview-full.json' }, async ({ page, frame }) => {
        await emit(page, 'ports_updated', JSON.stringify(PORTS));
        await connectAndRefresh(page, 0);
        await frame.click('#settings-button');
        await frame.selectOption('#ports', '<None>');
        assert.deepEqual(await calls(page, 'update_port_selection'), [['<None>']]);
        assert.equal(await attr(frame, 'module-border', 'className'), 'status off');
        assert.equal(await attr(frame, 'uplinkStatus', 'className'), 'hidden status off');
        assert.equal(await attr(frame, 'downlinkStatus', 'className'), 'hidden status off');
        assert.equal(await attr(frame, 'uplinkArrow', 'hidden'), true);
        assert.equal(await page.evaluate(() => window.portinfo.selected), '<None>');
    });
});

test('header: board light after a command, by time since the last reply', async () => {
    const cases = [
        [1000, 'status good'],
        [3000, 'status partial'],
        [6000, 'status error'],
    ];
    for (const [ago, want] of cases) {
        await withRibbon({}, async ({ page, frame }) => {
            // No board status here: connecting would start reads whose
            // replies move "lastRecv".
            await page.evaluate((a) => {
                const d = new Date();
                const now = ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
                sessionStorage.setItem('lastRecv', String(now - a));
                window.__tavik.emit('cmd_executed', 'v 42 00 0100');
            }, ago);
            assert.equal(await attr(frame, 'module-border', 'className'), want, `${ago} ms since the last reply`);
        });
    }
});

test('header: a second Connecting keeps the animation, Connected ends it', async () => {
    const t0 = new Date('2026-03-01T10:00:00');
    await withRibbon({ clockAt: t0 }, async ({ page, frame }) => {
        await page.clock.pauseAt(new Date(t0.getTime() + 60000));
        await emit(page, 'board_status', 1);
        await page.clock.runFor(20);
        assert.equal(await attr(frame, 'module-border', 'className'), 'status partial');
        await emit(page, 'board_status', 1);
        await emit(page, 'board_status', 2);
        assert.equal(await attr(frame, 'module-border', 'className'), 'status good');
        // Any interval left running would turn it back within 10 ms.
        await page.clock.runFor(100);
        assert.equal(await attr(frame, 'module-border', 'className'), 'status good');
    });
});

test('header: while connecting the light is set once and pulses by itself', async () => {
    const t0 = new Date('2026-03-01T10:00:00');
    await withRibbon({ clockAt: t0 }, async ({ page, frame }) => {
        await page.clock.pauseAt(new Date(t0.getTime() + 60000));
        await emit(page, 'board_status', 1);
        await frame.evaluate(() => {
            window.lightWrites = 0;
            new MutationObserver((records) => { window.lightWrites += records.length; })
                .observe(document.getElementById('module-border'), { attributes: true, attributeFilter: ['class'] });
        });
        await page.clock.runFor(1000);
        await emit(page, 'board_status', 1);
        await page.clock.runFor(1000);
        assert.equal(await frame.evaluate(() => window.lightWrites), 0);
        assert.equal(await attr(frame, 'module-border', 'className'), 'status partial');
        const animation = await frame.evaluate(() => getComputedStyle(document.getElementById('module-border')).animationName);
        assert.equal(animation, 'pulse');
    });
});

test('header: send and receive lights take turns', async () => {
    const t0 = new Date('2026-03-01T10:00:00');
    await withRibbon({ clockAt: t0 }, async ({ page, frame }) => {
        await page.clock.pauseAt(new Date(t0.getTime() + 60000));
        const leds = () => frame.evaluate(() => [document.getElementById('send-led').className, document.getElementById('recv-led').className]);
        await emit(page, 'cmd_executed', 'v 42 00 0100');
        await page.evaluate(() => window.on_data_recvd('x'));
        assert.deepEqual(await leds(), ['comms good', 'comms off']);
        await page.clock.runFor(201);
        assert.deepEqual(await leds(), ['comms off', 'comms good']);
        await page.clock.runFor(251);
        assert.deepEqual(await leds(), ['comms off', 'comms off']);
        assert.ok(await page.evaluate(() => sessionStorage.getItem('lastRecv') !== null));
    });
});

test('header: the time of the last reply is kept at once and stored for the next page at most twice a second', async () => {
    const t0 = new Date('2026-03-01T10:00:00');
    await withRibbon({ clockAt: t0 }, async ({ page, frame }) => {
        await page.clock.pauseAt(new Date(t0.getTime() + 60000));
        await page.evaluate(() => {
            window.lastRecvWrites = [];
            const setItem = Storage.prototype.setItem;
            Storage.prototype.setItem = function (k, v) {
                if (k === 'lastRecv') window.lastRecvWrites.push(Number(v));
                return setItem.call(this, k, v);
            };
        });
        const at = (ms) => ((10 * 60 + 1) * 60) * 1000 + ms;  // 10:01:00 plus ms
        // Fourteen replies a second for three seconds.
        for (let i = 0; i < 42; i++) {
            await page.evaluate(() => window.on_data_recvd('x'));
            await page.clock.runFor(71);
        }
        const writes = await page.evaluate(() => window.lastRecvWrites);
        assert.ok(writes.length >= 5 && writes.length <= 7, `${writes.length} writes: ${writes}`);
        assert.equal(writes[0], at(0));
        // Six seconds after the last reply a command finds the board silent.
        await page.clock.runFor(6000 - 71);
        await emit(page, 'cmd_executed', 'v 42 00 0100');
        assert.equal(await attr(frame, 'module-border', 'className'), 'status error');
        // The last reply is stored when the page goes.
        await frame.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
        assert.equal(Number(await page.evaluate(() => sessionStorage.getItem('lastRecv'))), at(41 * 71));
    });
});

test('header: navigation loads the main pages; a disabled page does not navigate', async () => {
    const cases = [
        ['Nav-Optical', '/html/507-KTE/optical.html'],
        ['Nav-Trends', '/html/507-KTE/trends.html'],
        ['Nav-Engineering', '/html/507-KTE/advanced.html'],
        ['Nav-Tavik', '/html/507-KTE/eng.html'],
    ];
    for (const [id, want] of cases) {
        await withRibbon({}, async ({ page, frame, visited }) => {
            await page.evaluate(() => window.on_page_disabled(true));
            await frame.click('#' + id, { force: true });
            assert.equal(await attr(frame, id, 'className'), 'nav-link disabled');
            await page.evaluate(() => window.on_page_disabled(false));
            assert.equal(await attr(frame, id, 'className'), 'nav-link enabled');
            await frame.click('#' + id);
            await page.waitForURL((u) => u.pathname === want);
            assert.deepEqual(visited, [want], id);
        });
    }
});

test('header: board type change asks first and remembers the page it loads', async () => {
    for (const answer of ['false', 'true']) {
        await withRibbon({}, async ({ page, frame, visited }) => {
            await page.evaluate((a) => { window.__tavik.confirmAnswer = a; }, answer);
            await frame.click('#settings-button');
            await frame.selectOption('#boardtypes', '507-KTV2');
            if (answer === 'true') {
                await page.waitForURL((u) => u.pathname === '/html/507-KTV2/main-view.html');
                assert.deepEqual(visited, ['/html/507-KTV2/main-view.html']);
                assert.equal(await page.evaluate(() => localStorage.getItem('currentBoard')), 'http://tavik.test/html/507-KTV2/main-view.html');
            } else {
                assert.deepEqual(await calls(page, 'confirm_dialog'), [['Change Board Type', 'Are you sure?']]);
                assert.equal(await attr(frame, 'boardtypes', 'value'), '507-KTE');
                assert.deepEqual(visited, []);
            }
        });
    }
});

test('header: offline mode shows only the exit, which selects the earlier port again', async () => {
    await withRibbon({ storage: { offline_mode: 'true', preOfflineCOM: 'COM7' } }, async ({ page, frame, bridgeCalls }) => {
        assert.deepEqual(await frame.evaluate(() => ['Nav-Offline', 'comms', 'settings-button'].map((i) => document.getElementById(i).hidden)),
            [false, true, true]);
        await frame.click('#Nav-Offline');
        // Leaving offline mode reloads the page.
        await page.waitForFunction(() => sessionStorage.getItem('offline_mode') === 'false');
        const asked = (n) => bridgeCalls.filter((c) => c[0] === n).map((c) => c.slice(1));
        assert.deepEqual(asked('confirm_dialog'), [['Return to LIVE data mode', 'Are you sure?']]);
        assert.deepEqual(asked('update_port_selection'), [['COM7']]);
    });
});

test('header: shortcut colours survive a reload and are dropped on entering offline mode', async () => {
    await withRibbon({}, async ({ page }) => {
        await page.evaluate(() => window.on_set_shortcut_colour('Nav-Optical', 'rgb(200, 40, 40)'));
        await page.reload();
        const frame = await ribbon(page);
        await frame.waitForFunction(() => document.documentElement.dataset.hostReady === 'true');
        assert.equal(await frame.evaluate(() => document.getElementById('Nav-Optical').style.backgroundColor), 'rgb(200, 40, 40)');
        await page.evaluate(() => window.on_offline_mode_enabled(true));
        assert.equal(await page.evaluate(() => sessionStorage.getItem('header-shortcut_Nav-Optical')), null);
    });
});

test('header: the Debug Comms switch reaches the page, Reload loads it again', async () => {
    await withRibbon({}, async ({ page, frame }) => {
        const shown = () => page.evaluate(() => get_show_debug_comms());
        assert.equal(await shown(), false);
        await frame.click('#settings-button');
        await frame.click('#debugComms');
        assert.equal(await shown(), true);
        await page.evaluate(() => { window.__beforeReload = true; });
        await Promise.all([page.waitForEvent('load'), frame.click('#Reload-Page')]);
        assert.equal(await page.evaluate(() => window.__beforeReload), undefined);
        // The switch is remembered across the reload.
        assert.equal(await shown(), true);
    });
});
