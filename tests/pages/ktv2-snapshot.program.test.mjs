// The real program beside a simulated 507-KTV2: a register snapshot saved on
// the converter's advanced page holds what the converter and its cages
// answer, and loaded back it shows on the main view in offline mode with the
// port let go. Only the native dialogs are answered inside the page.
// Screenshots go to TAVIK_SHOT_DIR (default: the temporary folder).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { programPaths, startProgram, until, PATIENCE } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const SHOTS = process.env.TAVIK_SHOT_DIR || tmpdir();
const CAGE_IDS = ['cageA_identity', 'cageA_txPower', 'cageA_rxPower', 'cageB_identity', 'cageB_txPower', 'ktv2_identity'];

function texts(run, ids) {
    return run.page.evaluate((list) => Object.fromEntries(list.map((id) =>
        [id, document.getElementById(id).textContent.replace(/\s+/g, ' ').trim()])), ids);
}

async function shown(run, name) {
    await until(() => run.page.evaluate((n) => location.pathname.endsWith(n) && document.body.style.visibility === 'visible',
        name), PATIENCE, name);
}

// The native dialogs answered in the page, until it next loads.
function answerDialogs(run, answers) {
    return run.page.evaluate((a) => {
        window.__alerts = [];
        qtobj.save_file_dialog = (c, f, d, k, cb) => cb(a.save || '');
        qtobj.get_text_file = (c, f, d, k, cb) => cb(a.text || '');
        qtobj.alert_dialog = (t, x, cb) => { sessionStorage.setItem('__alert', JSON.stringify([t, x])); if (cb) cb('true'); };
        return true;
    }, answers);
}

test('program: a 507-KTV2 snapshot saved live loads back into offline mode', { skip: !PROGRAM || !SIM, timeout: 400000 },
    async (t) => {
        const run = await startProgram(t, { simArgs: ['--type', 'ktv2', '--baud', '115200'] });
        await run.connect();
        await run.page.navigate('../507-KTV2/main-view.html');
        await shown(run, 'main-view.html');
        const live = await until(async () => {
            const v = await texts(run, CAGE_IDS);
            return /^SIMOPTIC/.test(v.cageA_identity) && /^SIMOPTIC/.test(v.cageB_identity) && /dBm/.test(v.cageB_txPower) && v;
        }, PATIENCE, 'both cages on the main view');

        await run.page.navigate('advanced.html');
        await shown(run, 'advanced.html');
        const file = path.join(run.home, 'ktv2.json');
        await answerDialogs(run, { save: file });
        await run.page.evaluate(() => document.getElementById('save_snapshot').click());
        await until(() => run.page.evaluate(() => /^Snapshot saved to /.test(document.getElementById('snapshot_message').textContent)),
            PATIENCE, 'the snapshot saved');
        const text = readFileSync(file, 'utf8');
        const snap = JSON.parse(text);
        assert.equal(snap.fileType, 'Data Snapshot: KTV2');
        assert.deepEqual(snap.I2CData.local[0].map((p, i) => (p ? i : null)).filter((i) => i !== null),
            [0x50, 0x51, 0x55, 0x56, 0x57, 0x58, 0x59]);

        await answerDialogs(run, { text });
        await run.page.evaluate(() => document.getElementById('load_snapshot').click());
        await until(() => run.page.evaluate(() => offlineModeEnabled() && document.body.style.visibility === 'visible'),
            PATIENCE, 'offline mode');
        assert.deepEqual(JSON.parse(await run.page.evaluate(() => sessionStorage.getItem('__alert'))),
            ['Entered OFFLINE data mode', "Press 'Exit Offline Mode' to return to LIVE data"]);
        await run.waitForLog(/Port status '\w+' => '\w+', port=<None>/);

        await run.page.navigate('main-view.html');
        await shown(run, 'main-view.html');
        assert.deepEqual(await texts(run, CAGE_IDS), live);
        const sent = run.sim.output().length;
        const ribbon = await run.ribbon.evaluate(() => ({
            exit: !document.getElementById('Nav-Offline').hidden, record: !document.getElementById('Record-Start').hidden,
        }));
        assert.deepEqual(ribbon, { exit: true, record: false });
        await run.page.screenshot(path.join(SHOTS, 'tavik-ktv2-offline-main-view.png'));
        await run.page.navigate('advanced.html');
        await shown(run, 'advanced.html');
        assert.equal(await run.page.evaluate(() => document.getElementById('adv_read').disabled), true);
        await run.page.screenshot(path.join(SHOTS, 'tavik-ktv2-offline-advanced.png'));
        assert.equal(run.sim.output().length, sent, 'nothing reached the converter offline');
        assert.deepEqual(run.page.errors, []);
    });
