// Stack view in headless Chromium, fed from register fixtures through a
// stand-in bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, connectAndRefresh, ORIGIN, STACK_URL } from './stackview-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const ALL_MESSAGES = (() => {
    const ids = [];
    for (const s of ['MS', 'LS']) for (let n = 1; n <= 4; n++) ids.push(`${s}${n}msg`);
    for (const side of ['local', 'remote']) {
        for (let n = 1; n <= 4; n++) ids.push(`${side}LS${n}AXmsg`);
        for (const pos of ['KTE', 'MS1', 'MS2', 'MS3', 'MS4', 'LS1', 'LS2', 'LS3', 'LS4']) ids.push(`${side}${pos}CFGmsg`);
    }
    return ids;
})();

// tiles: id -> label text, or null for a hidden tile; tiles not named must be hidden.
const CASES = [
    {
        name: 'EX in near MS2 with an empty far side',
        fixture: 'stackview-ex-near-ms2.json',
        tiles: { local_slot1_card2: 'MS2 - EX', remote_slot1_card2: 'MS2 - Not Connected' },
        messages: { MS2msg: 'Warning: MS2 cards are different.' },
        frames: ['expansionsTable'],
        link: { optical_link1_status: 'tile', outbound_link1_status: 'status good', inbound_link1_status: 'status good' },
        losses: { outbound_link1_loss: '+7.00', inbound_link1_loss: '-5.01' },
    },
    {
        name: 'matching stacks on both sides',
        fixture: 'stackview-full.json',
        tiles: {
            local_slot1_card1: 'MS1 - EX', local_slot1_card2: 'MS2 - VDX', local_slot2_card1: 'LS1 - DX', local_slot2_card3: 'LS3 - DX',
            remote_slot1_card1: 'MS1 - EX', remote_slot1_card2: 'MS2 - VDX', remote_slot2_card1: 'LS1 - DX', remote_slot2_card3: 'LS3 - DX',
        },
        messages: {},
        frames: [],
        link: { optical_link1_status: 'tile', outbound_link1_status: 'status good', inbound_link1_status: 'status good' },
        losses: { outbound_link1_loss: '+7.00', inbound_link1_loss: '-5.01' },
    },
    {
        name: 'part codes in the wrong slot count as no card, so both sides are empty',
        fixture: 'stackview-wrong-slot.json',
        tiles: {},
        messages: {},
        frames: [],
        link: { optical_link1_status: 'tile', outbound_link1_status: 'status good', inbound_link1_status: 'status good' },
        losses: { outbound_link1_loss: '+7.00', inbound_link1_loss: '-5.01' },
    },
    {
        name: 'AX and wrong-end configuration, far link not valid, no near receive power',
        fixture: 'stackview-misconfigured.json',
        tiles: {
            local_slot1_card1: 'MS1 - EX', local_slot2_card2: 'LS2 - DX',
            remote_slot1_card1: 'MS1 - EX', remote_slot2_card2: 'LS2 - DX',
        },
        messages: {
            localLS2AXmsg: 'Warning: Near LS2 is configured as an AX.',
            localLS2CFGmsg: 'Warning: Near LS2 is configured as a Remote.',
            localMS1CFGmsg: 'Warning: Near MS1 is configured as a Remote.',
            remoteKTECFGmsg: 'Warning: Far KTE is configured as a Console.',
        },
        frames: ['isAXConfigured', 'isBoardConfiguredWrong'],
        link: { optical_link1_status: 'tile error', outbound_link1_status: 'status good', inbound_link1_status: 'status error' },
        losses: { outbound_link1_loss: '+7.00', inbound_link1_loss: '' },
    },
];

const TILE_IDS = [];
for (const side of ['local', 'remote']) for (const s of [1, 2]) for (let c = 1; c <= 4; c++) TILE_IDS.push(`${side}_slot${s}_card${c}`);

for (const c of CASES) {
    test(`stack view: ${c.name}`, async () => {
        const { page, context, errors } = await openPage(browser, { fixture: c.fixture });
        try {
            await connectAndRefresh(page, 1);
            const seen = await page.evaluate(({ tiles, msgs, frames, link, losses }) => {
                const vis = (id) => { const el = document.getElementById(id); return !!el && !el.hidden; };
                const text = (id) => document.getElementById(id).textContent;
                const out = { tiles: {}, messages: {}, frames: [], link: {}, losses: {} };
                tiles.forEach((id) => { out.tiles[id] = vis(id) ? text(id + '_type') : null; });
                msgs.forEach((id) => { if (vis(id)) out.messages[id] = text(id); });
                ['expansionsTable', 'isAXConfigured', 'isBoardConfiguredWrong'].forEach((id) => { if (vis(id)) out.frames.push(id); });
                Object.keys(link).forEach((id) => { out.link[id] = document.getElementById(id).className; });
                Object.keys(losses).forEach((id) => { out.losses[id] = text(id); });
                return out;
            }, { tiles: TILE_IDS, msgs: ALL_MESSAGES, frames: c.frames, link: c.link, losses: c.losses });

            const wantTiles = Object.fromEntries(TILE_IDS.map((id) => [id, c.tiles[id] ?? null]));
            assert.deepEqual(seen.tiles, wantTiles, `${c.fixture}: tiles`);
            assert.deepEqual(seen.messages, c.messages, `${c.fixture}: warnings`);
            assert.deepEqual(seen.frames, c.frames, `${c.fixture}: warning frames`);
            assert.deepEqual(seen.link, c.link, `${c.fixture}: link lights`);
            assert.deepEqual(seen.losses, c.losses, `${c.fixture}: losses`);
            assert.deepEqual(errors, [], `${c.fixture}: page errors`);
        } finally {
            await context.close();
        }
    });
}

test('stack view: a fitted card opens its status page with side, slot and card', async () => {
    const { page, context, visited } = await openPage(browser, { fixture: 'stackview-ex-near-ms2.json' });
    try {
        await connectAndRefresh(page, 0);
        await page.click('#local_slot1_card2');
        await page.waitForURL(/EX-status\.html/);
        assert.deepEqual(visited, ['/html/507-KTE/EX-status.html?module=local&slot=1&card=2']);
    } finally {
        await context.close();
    }
});

test('stack view: announces itself, reads 0x43 once, drops "z" after the first data', async () => {
    const { page, context, bridgeCalls } = await openPage(browser, { fixture: 'stackview-full.json' });
    try {
        await connectAndRefresh(page, 0);
        const asked = (n) => bridgeCalls.filter((c) => c[0] === n).map((c) => c[1]);
        assert.deepEqual(asked('screenIsKTE'), [true]);
        assert.equal(asked('exec')[0], 'v 43 00 0100\r\n');
        const lists = asked('start_data_refresh').map((l) => l.split(','));
        assert.ok(lists.length >= 2, `refresh restarted after the first data: ${lists.length} start(s)`);
        const first = lists[0];
        const last = lists[lists.length - 1];
        assert.equal(first[0], 'z\r\n');
        assert.deepEqual(last, first.slice(1));
        for (const p of ['42', '62', '40', '60', '4A', '70']) {
            assert.equal(last.filter((c) => c === `v ${p} 00 0100\r\n`).length, 1, `page ${p} read once per pass`);
        }
    } finally {
        await context.close();
    }
});

// The Back button of a card page and the ribbon's Stack link both load the
// stack view again, with the register store full and the board connected.
test('stack view: back on the page with the board connected, 0x43 goes out once and nothing is flushed', async () => {
    const { page, context, bridgeCalls, errors } = await openPage(browser, {
        fixture: 'stackview-full.json', clockAt: new Date('2024-01-01T00:00:00'),
    });
    try {
        await connectAndRefresh(page, 0);
        await page.goto(`${ORIGIN}/html/507-KTE/EX-status.html?module=local&slot=1&card=1`);
        const away = bridgeCalls.length;
        await page.goto(STACK_URL);
        await page.waitForFunction(() => !document.getElementById('preload_data'));
        await page.evaluate(() => window.__tavik.emit('board_status', 2));
        const since = () => bridgeCalls.slice(away);
        const asked = (n) => since().filter((c) => c[0] === n).map((c) => c[1]);
        await page.clock.pauseAt(new Date('2024-01-01T01:00:00'));
        await page.clock.runFor(30000);
        assert.deepEqual(asked('exec'), ['v 43 00 0100\r\n']);
        assert.equal(asked('stop_data_refresh').length, 1);
        assert.equal(asked('flush').length, 0);
        const lists = asked('start_data_refresh');
        assert.equal(lists.length, 1, 'one refresh start, after the answer');
        assert.notEqual(lists[0].split(',')[0], 'z\r\n', '"z" was dropped before the refresh started');
        assert.deepEqual(errors, []);
    } finally {
        await context.close();
    }
});

test('stack view: offline with a stored snapshot builds the tiles without a board', async () => {
    const { loadFixture } = await import('./stackview-harness.mjs');
    const pages = loadFixture('stackview-ex-near-ms2.json');
    const empty = () => Array.from({ length: 3 }, () => new Array(128).fill(null));
    const i2c = { local: empty(), remote: empty() };
    for (const p of [0x43, ...Array.from({ length: 0x80 }, (_, i) => i)]) {
        i2c.local[0][p] = pages[p] || new Array(256).fill('00');
    }
    const { page, context, bridgeCalls } = await openPage(browser, {
        storage: { i2c: JSON.stringify(i2c), offline_mode: 'true' },
    });
    try {
        await page.waitForFunction(() => !document.getElementById('preload_data'));
        const seen = await page.evaluate(() => ['local_slot1_card2', 'remote_slot1_card2'].map((id) =>
            document.getElementById(id + '_type').textContent));
        assert.deepEqual(seen, ['MS2 - EX', 'MS2 - Not Connected']);
        assert.deepEqual(bridgeCalls.filter((c) => c[0] === 'start_data_refresh' || c[0] === 'exec'), [],
            'nothing sent to the board while offline');
    } finally {
        await context.close();
    }
});
