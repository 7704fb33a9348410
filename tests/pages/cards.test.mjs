// Expansion card pages, pure part: which card the address names, where its
// registers are, how each displayed value is decoded and which commands a
// settings change becomes. Expected values worked out by hand from the
// register tables in html/scripts/{ex,vdx,dx}-card.js.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const misc = require('../../html/scripts/misc.js');
// The command builders are globals in a page.
Object.assign(globalThis, misc);
const cards = require('../../html/scripts/card-common.js');
require('../../html/scripts/ex-card.js');
require('../../html/scripts/vdx-card.js');
require('../../html/scripts/dx-card.js');
const sw = require('../../html/scripts/settings-write.js');

// A reader over { status: {reg: byte}, settings: {reg: byte} }; a register
// not given reads 0.
function reader(status, settings) {
    const pages = { 1: status, 2: settings === undefined ? status : settings };
    return cards.cardReader((page, reg) => pages[page][reg] || 0, { status: 1, settings: settings === undefined ? 1 : 2 });
}

function rowsOf(kind) {
    const all = {};
    cards.CARD_HEADER_ROWS.concat(...cards.CARD_DEFS[kind].statusGroups.map((g) => g.rows)).forEach((r) => { all[r.id] = r; });
    return all;
}

function fieldsOf(kind) {
    return [].concat(...cards.CARD_DEFS[kind].settingsGroups.map((g) => g.fields));
}

describe('card position from the page address', () => {
    const cases = [
        ['EX', '?module=local&slot=1&card=2', { module: 'local', slot: 1, card: 2 }],
        ['VDX', '?module=remote&slot=1&card=4', { module: 'remote', slot: 1, card: 4 }],
        ['DX', '?module=remote&slot=2&card=1', { module: 'remote', slot: 2, card: 1 }],
        ['DX', '?module=local&card=3', { module: 'local', slot: 2, card: 3 }],
        ['EX', '?module=local&slot=2&card=1', /only fits the medium-speed slot/],
        ['DX', '?module=local&slot=1&card=1', /only fits the low-speed slot/],
        ['EX', '?module=middle&slot=1&card=1', /which end/],
        ['EX', '?slot=1&card=1', /which end/],
        ['VDX', '?module=local&slot=1&card=5', /position 1 to 4/],
        ['VDX', '?module=local&slot=1&card=x', /position 1 to 4/],
        ['VDX', '', /which end/],
    ];
    for (const [kind, search, expected] of cases) {
        test(`${kind} ${search || '(no query)'}`, () => {
            const r = cards.parseCardQuery(search, kind);
            if (expected instanceof RegExp) assert.match(r.error, expected);
            else assert.deepEqual(r, expected);
        });
    }
});

test('register pages of every card position', () => {
    const cases = [
        ['EX', 'local', 1, { status: 0x4A, settings: 0x4B, lock: 0x4B }],
        ['VDX', 'local', 4, { status: 0x50, settings: 0x51, lock: 0x51 }],
        ['EX', 'remote', 2, { status: 0x6C, settings: 0x6D, lock: 0x6D }],
        ['DX', 'local', 1, { status: 0x46, settings: 0x46, lock: 0x46 }],
        ['DX', 'remote', 4, { status: 0x69, settings: 0x69, lock: 0x69 }],
    ];
    for (const [kind, module, card, expected] of cases) {
        assert.deepEqual(cards.cardPagesFor(kind, module, card), expected, `${kind} ${module} ${card}`);
    }
});

describe('status decoding', () => {
    // [kind, module, status regs, settings regs, { id: [text, state] }]
    const cases = [
        ['EX', 'local',
            { 0x02: 0x12, 0x03: 2, 0x04: 0x29, 0x09: 0x00, 0x0A: 0x01, 0x0B: 0x11,
              0x14: 0x40, 0x15: 0xE2, 0x16: 0x01, 0x18: 0xE8, 0x19: 0x03, 0x1C: 3 },
            { 0x00: 1, 0x01: 4, 0x08: 0x64, 0x0A: 5 },
            { card_firmware: ['v1.2', null], card_hardware: ['Rev 2', null], card_temperature: ['41 \u00B0C', 'good'],
              card_role: ['Console', 'good'], ex_port: ['Up', 'good'], ex_far_port: ['Down', 'error'],
              ex_speed: ['100 Mb/s, full duplex', null], ex_mode: ['100 Mb/s full duplex', null],
              ex_vlan: ['VLAN 100, priority 5', null], ex_frames_in: ['123,456', null], ex_frames_out: ['1,000', null],
              ex_dropped: ['3', 'partial'], ex_errors: ['0', 'good'] }],
        ['EX', 'remote',
            // Set up as console at the far end, 0xF6 = -10 degrees, port off.
            { 0x09: 0x00, 0x04: 0xF6, 0x0A: 0x02, 0x0B: 0x02, 0x10: 0xFF, 0x11: 0xFF, 0x12: 0xFF, 0x13: 0xFF },
            { 0x00: 0, 0x01: 9, 0x08: 0x00 },
            { card_role: ['Console (wrong end)', 'error'], card_temperature: ['-10 \u00B0C', 'good'],
              ex_port: ['Disabled', 'off'], ex_far_port: ['Up', 'good'], ex_speed: ['No link', null],
              ex_mode: ['Unknown mode 9', null], ex_vlan: ['Untagged', null], ex_errors: ['4,294,967,295', 'partial'] }],
        ['VDX', 'remote',
            { 0x04: 85, 0x09: 0x01, 0x0A: 0x03, 0x0C: 1, 0x0D: 2, 0x10: 0x02, 0x11: 0x01, 0x14: 0 },
            { 0x00: 0x07, 0x01: 2, 0x02: 0x02, 0x0A: 0x0F, 0x0B: 0xFB, 0x08: 0x88 },
            { card_role: ['Remote', 'good'], card_temperature: ['85 \u00B0C', 'error'],
              vdx_ch1: ['Locked, PAL', 'good'], vdx_ch2: ['Locked, NTSC', 'good'], vdx_ch3: ['No signal', 'error'],
              vdx_ch4: ['Disabled', 'off'], vdx_dir1: ['Near to far', null], vdx_dir2: ['Far to near', null],
              vdx_gain1: ['-12.0 dB', null], vdx_gain3: ['+1.5 dB', null], vdx_gain4: ['-0.5 dB', null],
              vdx_gain2: ['0.0 dB', null], vdx_standard: ['NTSC', null], vdx_errors: ['258', 'partial'],
              vdx_lock_losses: ['0', 'good'] }],
        ['DX', 'local',
            { 0x04: 70, 0x09: 0x01, 0x0A: 0x01, 0x0B: 0x05, 0x0C: 0x02, 0x14: 0xD5, 0x15: 0xBC,
              0x80: 1, 0x81: 0, 0x82: 3, 0x83: 0x01,
              0x88: 1, 0x89: 2, 0x8A: 4, 0x8B: 0x19, 0x8C: 0x2C, 0x8D: 0x01 },
            undefined,
            { card_role: ['Console', 'good'], card_temperature: ['70 \u00B0C', 'partial'],
              dx_ser1: ['Passing data', 'good'], dx_ser1_cfg: ['RS-232, 9600 8N1', null],
              dx_ser1_chars: ['48,341', null], dx_ser2: ['Not passing data', 'error'],
              dx_ser2_cfg: ['RS-485 two-wire, 19200 8E2, 300 ms turnaround', null],
              dx_in1: ['Closed', 'good'], dx_in2: ['Open', 'off'], dx_in3: ['Closed', 'good'],
              dx_out1: ['Released', 'off'], dx_out2: ['Energised', 'good'], dx_errors: ['0', 'good'] }],
        ['DX', 'remote',
            // Bit 0 clear means remote for a DX; serial 1 off; 7O1 at 1200 baud on RS-422.
            { 0x09: 0x00, 0x0A: 0x00, 0x80: 0, 0x88: 1, 0x89: 1, 0x8A: 0, 0x8B: 0x04, 0x8C: 0x05 },
            undefined,
            { card_role: ['Remote', 'good'], dx_ser1: ['Disabled', 'off'], dx_ser2_cfg: ['RS-422, 1200 7O1', null] }],
    ];
    for (const [kind, module, status, settings, expected] of cases) {
        test(`${kind} on the ${module} end`, () => {
            const rows = rowsOf(kind);
            const rd = reader(status, settings);
            for (const [id, [text, state]] of Object.entries(expected)) {
                assert.ok(rows[id], `row ${id} exists`);
                const r = cards.decodeRow(rows[id], rd, kind, module);
                assert.deepEqual([r.text, r.state], [text, state], id);
            }
        });
    }
});

describe('settings inputs', () => {
    test('each input shows the register it writes', () => {
        // Read every field back from the bytes its own write produces.
        const cases = [
            ['EX', { ex_enable: '0', ex_speed_mode: '5', ex_flow: '1', ex_link_pass: '0', ex_max_frame: '9000',
                     ex_vlan_id: '4094', ex_priority: '7' }],
            ['VDX', { vdx_enable1: '1', vdx_enable2: '0', vdx_enable3: '1', vdx_enable4: '1', vdx_dir1: '0', vdx_dir2: '1',
                      vdx_dir3: '0', vdx_dir4: '1', vdx_gain1: '-6.0', vdx_gain2: '0.3', vdx_gain3: '6.0', vdx_gain4: '-0.1',
                      vdx_standard: '1' }],
            ['DX', { dx_ser1_enable: '1', dx_ser1_interface: '3', dx_ser1_baud: '7', dx_ser1_data: '7', dx_ser1_parity: '1',
                     dx_ser1_stop: '2', dx_ser1_turnaround: '1000', dx_ser2_enable: '0', dx_ser2_interface: '0',
                     dx_ser2_baud: '0', dx_ser2_data: '8', dx_ser2_parity: '0', dx_ser2_stop: '1', dx_ser2_turnaround: '0',
                     dx_inv1: '0', dx_inv2: '1', dx_inv3: '0', dx_inv4: '0', dx_fail1: '1', dx_fail2: '0', dx_fail3: '0',
                     dx_fail4: '1', dx_debounce: '255' }],
        ];
        for (const [kind, values] of cases) {
            const fields = fieldsOf(kind);
            const regs = {};
            cards.settingsWrites(fields, fields.map((f) => f.id), values)
                .forEach((w) => w.bytes.forEach((b, i) => { regs[w.reg + i] = b; }));
            const rd = reader(regs);
            for (const f of fields) assert.equal(f.read(rd), values[f.id], `${kind} ${f.id}`);
            assert.deepEqual(Object.keys(values).sort(), fields.map((f) => f.id).sort(), `${kind}: every field tested`);
        }
    });

    test('only altered inputs become commands, shared registers written once', () => {
        const vdx = fieldsOf('VDX');
        const values = { vdx_enable1: '1', vdx_enable2: '0', vdx_enable3: '1', vdx_enable4: '0', vdx_gain2: '-1.5' };
        const cmds = cards.settingsCommands(0x6D, cards.settingsWrites(vdx, ['vdx_enable2', 'vdx_enable3', 'vdx_gain2'], values));
        assert.deepEqual(cmds.map((c) => c.cmd), ['w 6D 01 05 00\r\n', 'w 6D 01 F1 09\r\n']);

        const dx = fieldsOf('DX');
        const dxValues = { dx_ser2_data: '8', dx_ser2_parity: '2', dx_ser2_stop: '1', dx_ser2_turnaround: '300' };
        assert.deepEqual(cards.settingsCommands(0x47, cards.settingsWrites(dx, ['dx_ser2_parity'], dxValues)).map((c) => c.cmd),
            ['x 47 03 8B 09,2C,01.\r\n']);

        const ex = fieldsOf('EX');
        assert.deepEqual(cards.settingsCommands(0x4B, cards.settingsWrites(ex, ['ex_max_frame'], { ex_max_frame: '1522' }))
            .map((c) => c.cmd), ['x 4B 02 04 F2,05.\r\n']);
        assert.deepEqual(cards.settingsWrites(ex, [], { ex_max_frame: '1522' }), []);
    });

    test('number inputs are checked before anything is written', () => {
        const field = (kind, id) => fieldsOf(kind).find((f) => f.id === id);
        const cases = [
            ['EX', 'ex_vlan_id', '4094', null],
            ['EX', 'ex_vlan_id', '4095', /outside 0 to 4094/],
            ['EX', 'ex_max_frame', '', /not a number/],
            ['EX', 'ex_max_frame', 'abc', /not a number/],
            ['VDX', 'vdx_gain1', '-6', null],
            ['VDX', 'vdx_gain1', '1.25', /multiple of 0.1/],
            ['VDX', 'vdx_gain1', '6.1', /outside -6 to 6 dB/],
            ['DX', 'dx_debounce', '0', /outside 1 to 255 ms/],
            ['DX', 'dx_ser1_turnaround', '12.5', /multiple of 1/],
            ['DX', 'dx_ser1_enable', 'anything', null],
        ];
        for (const [kind, id, text, expected] of cases) {
            const problem = cards.validateField(field(kind, id), text);
            if (expected === null) assert.equal(problem, null, `${id} "${text}"`);
            else assert.match(problem, expected, `${id} "${text}"`);
        }
    });
});

test('a card save unlocks the card page first and locks it last', () => {
    const cmds = cards.settingsCommands(0x47, [{ reg: 0x92, bytes: [25] }]);
    const list = sw.buildSettingsWriteList(cmds, { revision: 0xA5, card: { page: 0x47, code: sw.settingsUnlockCode('DX') } });
    assert.deepEqual(list.map((c) => c.cmd), ['w 43 01 B5 06\r\n', 'w 43 01 01 01\r\n', 'w 47 01 D3 06\r\n',
        'w 47 01 19 92\r\n', 'w 47 01 00 06\r\n']);
});
