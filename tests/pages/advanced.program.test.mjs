// The real program against the simulator: a stack configuration saved on
// the advanced page loads back and writes the same settings. The serial
// traffic and the file writing go through the program's own bridge; only
// the dialogs (native windows) are answered by the test inside the page.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { programPaths, startProgram, until, PATIENCE } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();

// Registers a configuration covers on the simulator's default stack
// (EX MS1, VDX MS2, DX LS1 and LS2 on both ends).
const BLOCKS = [[0x40, 0x00, 0x46], [0x60, 0x01, 1], [0x4B, 0x00, 60], [0x4D, 0x00, 60],
    [0x46, 0x80, 100], [0x47, 0x80, 100]];

// Reads the blocks through the page's own command path.
function readBlocks(page) {
    return page.evaluate(async (blocks) => {
        // The module serves page commands only while no refresh runs.
        stopDataRefresh();
        const out = [];
        for (const [p, f, n] of blocks) {
            const cmd = 'v ' + hex2(p) + ' ' + hex2(f) + ' ' + ('000' + n.toString(16).toUpperCase()).slice(-4) + '\r\n';
            out.push((await ask(cmd)).bytes.join(''));
        }
        startDataRefresh();
        return out;
    }, BLOCKS);
}

// Dialog slots answered in the page; everything else stays the program's.
function answerDialogs(page, answers) {
    return page.evaluate((a) => {
        window.__alerts = [];
        qtobj.save_file_dialog = (c, f, d, k, cb) => cb(a.save);
        qtobj.get_text_file = (c, f, d, k, cb) => cb(a.text || '');
        qtobj.confirm_dialog = (t, x, cb) => cb('true');
        qtobj.alert_dialog = (t, x, cb) => { window.__alerts.push([t, x]); if (cb) cb('true'); };
        return true;
    }, answers);
}

async function openAdvanced(run) {
    await run.page.navigate('advanced.html');
    await until(() => run.page.evaluate(() => document.body.style.visibility === 'visible' && window.board_enabled === true),
        PATIENCE, 'the advanced page with the board connected');
}

test('program: a configuration saved from the simulated stack loads back and writes the same settings',
    { skip: !PROGRAM || !SIM, timeout: 300000 }, async (t) => {
        // Paced as a real board at 115200 baud: unpaced, the replies flood
        // the web engine's thread and DevTools calls wait for seconds.
        const run = await startProgram(t, { stack: '1200330012003300', simArgs: ['--baud', '115200'] });
        await run.connect();
        await openAdvanced(run);
        const original = await readBlocks(run.page);

        const file = path.join(run.home, 'site-a.json');
        await answerDialogs(run.page, { save: file });
        await run.page.evaluate(() => document.getElementById('save_config').click());
        await until(() => run.page.evaluate(() => /saved to/.test(document.getElementById('config_message').textContent)),
            PATIENCE, 'the configuration saved');
        const text = readFileSync(file, 'utf8');
        assert.equal(JSON.parse(text).fileType, 'Stack Configuration');
        assert.equal(JSON.parse(text).data.slice(0, 16), '1200330012003300');

        // Settings changed behind the page's back, then the file loaded.
        run.sim.control('set 40 02 00 00 55');
        run.sim.control('set 4B 00 00 55 55');
        run.sim.control('set 46 80 00 55');
        run.sim.control('set 60 01 00');
        await until(() => (run.sim.output().match(/control: set/g) || []).length === 4, PATIENCE, 'the simulator changed');
        assert.notDeepEqual(await readBlocks(run.page), original);

        await answerDialogs(run.page, { text });
        await run.page.evaluate(() => document.getElementById('load_config').click());
        await until(() => run.page.evaluate(() => /written/.test(document.getElementById('config_message').textContent)),
            PATIENCE, 'the configuration written');
        await until(() => run.page.evaluate(() => window.board_enabled === true), PATIENCE, 'the board after the reload');
        assert.deepEqual(await readBlocks(run.page), original);
    });
