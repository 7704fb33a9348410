// What makes a board the one it is, and what changed, under Node
// (html/scripts/board-identity.js). The store is the simulator's register
// fixture with the stack of stackview-full (EX MS1, VDX MS2, DX LS1 and
// LS3 on both ends).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { loadFixture } from './stackview-harness.mjs';

const require = createRequire(import.meta.url);
const bi = require('../../html/scripts/board-identity.js');

function storeOf(...fixtures) {
    const spaces = () => [new Array(128).fill(null), new Array(128).fill(null), new Array(128).fill(null)];
    const store = { local: spaces(), remote: spaces() };
    for (const f of fixtures) for (const [p, regs] of Object.entries(loadFixture(f))) store.local[0][Number(p)] = regs.slice();
    return store;
}
// Positions the fixture leaves out read as no card, as its harness answers them.
function board() {
    const store = storeOf('stackview-full.json', 'board-sim-internal.json');
    for (const p of bi.identityPages()) store.local[0][p] = store.local[0][p] || new Array(256).fill('00');
    return store;
}
const text = (store, page, reg, s) => [...s.padEnd(16, ' ')].forEach((c, i) => { store.local[0][page][reg + i] = c.charCodeAt(0).toString(16).toUpperCase(); });

test('the identity of the simulated link', () => {
    const id = bi.boardIdentity(board());
    assert.deepEqual(id, {
        fpga: { near: 'A5', far: 'A5' },
        config: { near: 'Console', far: 'Remote' },
        sfp: {
            near: { fitted: true, vendor: 'SIMOPTIC', part: 'SFP-LX-1310-S', serial: 'SO25010001' },
            far: { fitted: true, vendor: 'SIMOPTIC', part: 'SFP-LX-1310-S', serial: 'SO25010002' },
        },
        stack: '1200303012003030',
    });
    assert.equal(bi.identityPages().length, 22);
});

describe('what changed', () => {
    const cases = [
        ['nothing', () => {}, []],
        ['the far SFP swapped', (s) => text(s, 0x58, 68, 'SO99'), ['far SFP serial SO25010002 -> SO99']],
        ['a near SFP of another make', (s) => { text(s, 0x38, 20, 'OTHERCO'); text(s, 0x38, 40, 'X-1'); },
            ['near SFP vendor SIMOPTIC -> OTHERCO', 'near SFP part SFP-LX-1310-S -> X-1']],
        ['the near SFP taken out', (s) => { s.local[0][0x38][0] = '00'; }, ['near SFP removed']],
        ['another FPGA revision at the far end', (s) => { s.local[0][0x62][2] = 'A7'; }, ['far FPGA revision A5 -> A7']],
        ['the near board set up as remote', (s) => { s.local[0][0x40][1] = '01'; }, ['near board configured as Console -> Remote']],
        ['the EX in MS1 gone from both ends', (s) => { s.local[0][0x4A][1] = '00'; s.local[0][0x6A][1] = '00'; }, ['MS1 EX removed']],
        ['a DX fitted at the far LS2 only', (s) => { s.local[0][0x67][1] = '18'; }, ['far LS2 DX fitted']],
        ['MS2 VDX -> EX at the near end', (s) => { s.local[0][0x4C][1] = '16'; }, ['near MS2 VDX -> EX']],
    ];
    for (const [name, change, want] of cases) {
        test(name, () => {
            const after = board();
            change(after);
            assert.deepEqual(bi.identityDifferences(bi.boardIdentity(board()), bi.boardIdentity(after)), want);
        });
    }
    test('the alert names the port and every change', () => {
        assert.equal(bi.boardChangedText('COM7', ['far SFP serial 123 -> 456', 'MS2 EX removed']),
            'A different board is now on COM7: far SFP serial 123 -> 456; MS2 EX removed');
    });
});

describe('what is not known is no change', () => {
    test('pages not read afresh leave their fields unknown', () => {
        const fresh = new Set([0x42, 0x38]);
        const id = bi.boardIdentity(board(), (p) => fresh.has(p));
        assert.equal(id.fpga.near, 'A5');
        assert.equal(id.sfp.near.serial, 'SO25010001');
        assert.equal(id.config.near, null);
        assert.equal(id.stack, null);
        assert.equal(id.fpga.far, null, '0x62 was not read afresh');
        const swapped = board();
        text(swapped, 0x58, 68, 'SO99');
        assert.deepEqual(bi.identityDifferences(bi.boardIdentity(swapped), id), []);
    });
    test('a fibre that is down hides the far end, it does not change it', () => {
        const down = board();
        down.local[0][0x42][6] = '08';
        for (const p of [0x58, 0x60, 0x62, 0x6A, 0x6C, 0x66, 0x68]) down.local[0][p] = new Array(256).fill('00');
        const id = bi.boardIdentity(down);
        assert.deepEqual([id.fpga.far, id.config.far, id.sfp.far], [null, null, null]);
        assert.equal(id.stack, '12003030????????');
        assert.deepEqual(bi.identityDifferences(bi.boardIdentity(board()), id), []);
        assert.equal(bi.identityEmpty(id), false);
        assert.equal(bi.identityEmpty(bi.boardIdentity(storeOf())), true);
    });
    test('merging keeps what was not read and takes what was', () => {
        const before = bi.boardIdentity(board());
        const now = board();
        now.local[0][0x40][1] = '01';
        now.local[0][0x42][6] = '08';
        const merged = bi.identityMerge(before, bi.boardIdentity(now));
        assert.equal(merged.config.near, 'Remote');
        assert.equal(merged.sfp.far.serial, 'SO25010002', 'the far end unknown now keeps what was remembered');
        assert.equal(merged.stack, '1200303012003030');
        assert.deepEqual(bi.identityMerge(null, before), before);
    });
});
