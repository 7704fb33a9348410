// Card settings through the real program to the simulator: a change on a
// card's settings page reaches the simulator's registers, only for the
// altered inputs, with the card's unlock first and its lock after, and the
// card's status follows; a simulator told to stay silent produces "Unable to
// save settings, please try again!" and the page comes back enabled with the
// user's edit intact.
//
// Needs TAVIK_PROGRAM and TAVIK_SIM (the test command sets them); skipped
// without them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { programPaths, startProgram, until, livePage } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const HARNESS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'harness');

// Answers the confirmation box with its default button, Yes.
async function confirm(run, title) {
    await until(() => run.windows().includes(title), undefined, `the "${title}" box`);
    const keys = (...args) => execFileSync('/usr/bin/python3', [path.join(HARNESS, 'keys.py'), ...args], { env: run.env });
    keys('focus', title);
    keys('press', 'Return');
    await until(() => !run.windows().includes(title), undefined, `the "${title}" box to close`);
}

// The writes the simulator received since mark, with what became of them.
function writesSince(run, mark) {
    return run.sim.output().slice(mark).split('\n')
        .map((l) => /< ([wx] .*?) : (.*)$/.exec(l))
        .filter(Boolean)
        .map((m) => `${m[1]} : ${m[2]}`);
}

// Clicks "Save settings". The click is left to the page's own next turn:
// the confirmation box it opens holds the program's event loop, and with it
// the answer to this very evaluation.
const save = (page) => page.evaluate(() => {
    setTimeout(() => document.getElementById('settings_button').click(), 0);
});

const value = (page, id) => page.evaluate((i) => {
    const el = document.getElementById(i);
    return el ? (el.type === 'checkbox' ? String(el.checked) : el.value) : null;
}, id);

test('card settings reach the simulator, and silence is reported', { skip: !PROGRAM || !SIM, timeout: 300000 }, async (t) => {
    // Paced as a real board at 115200 baud.
    const run = await startProgram(t, { stack: '1200330012003300', simArgs: ['--baud', '115200'] });
    await run.connect();
    // As a technician would: the near MS1 tile of the stack view, then the
    // card's settings button.
    await until(() => run.page.evaluate(() => {
        const tile = document.getElementById('local_slot1_card1');
        if (!tile || !tile.dataset.href) return false;
        setTimeout(() => tile.click(), 0);
        return true;
    }), undefined, 'the MS1 tile');
    const status = await livePage(run, run.page, 'EX-status.html?module=local&slot=1&card=1').arrive();
    await until(() => status.evaluate(() => {
        const open = document.getElementById('settings_button');
        if (!open || open.disabled || !document.getElementById('ex_port')) return false;
        setTimeout(() => open.click(), 0);
        return true;
    }), undefined, 'the settings button');
    const page = await livePage(run, status, 'EX-settings.html?module=local&slot=1&card=1').arrive();
    await until(async () => (await value(page, 'ex_max_frame')) === '1518', undefined, 'the EX settings');
    assert.equal(await value(page, 'ex_speed_mode'), '0');

    await page.evaluate(() => {
        const set = (id, v) => {
            const el = document.getElementById(id);
            el.value = v;
            el.dispatchEvent(new Event('change'));
        };
        set('ex_speed_mode', '4');
        set('ex_vlan_id', '100');
        // Changed and changed back: not altered, not written.
        set('ex_max_frame', '2000');
        set('ex_max_frame', '1518');
    });
    const mark = run.sim.output().length;
    await save(page);
    await confirm(run, 'SAVE SETTINGS');

    const expected = [
        'w 43 01 B5 06 : COMMAND SUCCESSFUL',
        'w 43 01 01 01 : COMMAND SUCCESSFUL',
        'w 4B 01 B5 06 : COMMAND SUCCESSFUL',
        'w 4B 01 04 01 : COMMAND SUCCESSFUL',
        'x 4B 02 08 64,00. : COMMAND SUCCESSFUL',
        'w 4B 01 00 06 : COMMAND SUCCESSFUL',
    ];
    assert.deepEqual(await until(() => { const w = writesSince(run, mark); return w.length >= 6 && w; },
                                 undefined, 'the writes'), expected);

    // The page reloads and shows what the board now holds: the registers
    // of the settings page as written, locked again, and the card's status
    // running at the forced speed (100 Mb/s full duplex: 0x11).
    await until(async () => (await value(page, 'ex_vlan_id')) === '100' &&
                             (await value(page, 'ex_speed_mode')) === '4', undefined, 'the new settings');
    // (Until the next refresh the store may still hold the old status.)
    const wanted = ['04', '64', '00', 'EE', '05', '00', '11'];
    const regs = await until(async () => {
        const r = await page.evaluate(() => {
            const s = window.i2c.local[0][0x4B];
            const st = window.i2c.local[0][0x4A];
            return s && st && [s[0x01], s[0x08], s[0x09], s[0x04], s[0x05], s[0x06], st[0x0B]].map((v) => v.toUpperCase());
        });
        if (JSON.stringify(r) !== JSON.stringify(wanted)) throw new Error(JSON.stringify(r));
        return r;
    }, undefined, 'the registers');
    assert.deepEqual(regs, wanted);
    assert.equal(writesSince(run, mark).length, 6);

    // Another change, and the board goes silent during the save.
    await page.evaluate(() => {
        const el = document.getElementById('ex_priority');
        el.value = '3';
        el.dispatchEvent(new Event('change'));
    });
    run.sim.control('silent on');
    await save(page);
    await confirm(run, 'SAVE SETTINGS');
    await run.waitForLog(/Alert ERROR - Unable to save settings, please try again!/);
    // The message box holds the program until it is closed.
    await until(() => run.windows().includes('ERROR'), undefined, 'the alert box');
    assert.ok(await run.dismiss('ERROR'));
    const after = await until(() => page.evaluate(() => {
        const input = document.getElementById('ex_priority');
        const save = document.getElementById('settings_button');
        return !input.disabled && !save.disabled && { value: input.value, altered: input.classList.contains('option-altered') };
    }), undefined, 'the page to be enabled again');
    assert.deepEqual(after, { value: '3', altered: true });
    run.sim.control('silent off');
    // A missing web form of the icon font is the build's concern, not a
    // fault of these pages (the engine falls back to the TrueType form).
    assert.deepEqual(page.errors.filter((e) => !/fontawesome-webfont\.woff2?\?/.test(e)), []);
});
