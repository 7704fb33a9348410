// The link-health trends, board-swap detection and snapshot comparison in
// the real program beside the simulator, as a technician meets them: a
// receiver that dims crosses its warning band on the trends page (and is
// recorded while another page is shown), a stack swapped while the board
// was away is named in an alert, and a snapshot compared with the board
// after a settings write shows that write.
//
// Needs TAVIK_PROGRAM and TAVIK_SIM (the test command sets them); skipped
// without them. TAVIK_SHOTS names a folder for screenshots.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { programPaths, startProgram, until, livePage, PATIENCE } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const HARNESS = path.join(path.dirname(fileURLToPath(import.meta.url)), 'harness');
const SKIP = !PROGRAM || !SIM;

// The whole X screen, after a moment for the view to paint what changed.
async function shot(run, name) {
    const dir = process.env.TAVIK_SHOTS;
    if (!dir) return;
    mkdirSync(dir, { recursive: true });
    await new Promise((r) => setTimeout(r, 1000));
    execFileSync('import', ['-window', 'root', path.join(dir, name)], { env: run.env });
}

// Waits for the simulator's acknowledgement of a control line.
async function control(run, line) {
    const before = run.sim.output().split(`control: ${line}\n`).length;
    run.sim.control(line);
    await until(() => run.sim.output().split(`control: ${line}\n`).length > before, PATIENCE, `"${line}" done`);
}

// The newest point of the trends page: its near receive power and that
// value's state against the SFP's own levels.
const newest = (page) => page.evaluate(() => {
    const p = trends.points[trends.points.length - 1];
    if (!p) return null;
    const series = TREND_SERIES[trendSeriesIndex('near_rxPower')];
    const limits = trendSeriesLimits(trendLimitsAt(trends.events, p.t), series);
    return { t: p.t, rx: p.v[trendSeriesIndex('near_rxPower')], level: trendLevel(p.v[trendSeriesIndex('near_rxPower')], limits),
        lowWarning: limits ? limits.lowWarning : null };
});

test('program: a dimming receiver moves the trend across its warning band, recorded on every page',
    { skip: SKIP, timeout: 300000 }, async (t) => {
        const run = await startProgram(t, { simArgs: ['--baud', '115200'] });
        await run.connect();
        await run.page.navigate('trends.html');
        const page = await livePage(run, run.page, 'trends.html').arrive();
        let p = await until(async () => { const n = await newest(page); return n && n.rx !== null && n; }, PATIENCE, 'samples');
        assert.ok(Math.abs(p.rx + 5) < 0.01, `near RX ${p.rx}`);
        assert.equal(p.level, 'normal');
        assert.ok(Math.abs(p.lowWarning + 20) < 0.01, 'the SFP\'s own low warning level');

        await control(run, 'sfp near rx -20.5');
        p = await until(async () => { const n = await newest(page); return n && n.rx < -20.4 && n; }, PATIENCE, 'the trend to move');
        assert.equal(p.level, 'warning');
        // The chart shows the band the value is in, and the cursor says so.
        const shown = await page.evaluate(() => {
            trends.plots.forEach((u) => u.setCursor({ left: u.valToPos(trends.points[trends.points.length - 1].t / 1000, 'x'), top: 20 }));
            showReadout(trends.rows.length - 1);
            return { text: document.getElementById('trend_readout').textContent, yMin: trends.plots[0].scales.y.min };
        });
        assert.match(shown.text, /Near RX power-20\.5\d dBm warning/);  // 89 x 0.1 uW
        assert.ok(shown.yMin < -20.5, 'the receive chart reaches into the warning band');
        await page.evaluate(() => document.querySelector('button[data-range="900000"]').click());
        await shot(run, 'trends-warning.png');

        // Recorded while the stack view is shown: the module keeps the history.
        await page.navigate('stack-view.html');
        const stack = await livePage(run, page, 'stack-view.html').arrive();
        const left = Date.now();
        await control(run, 'sfp near rx -8');
        const reads = () => (run.sim.output().match(/< v 39 00 0100/g) || []).length;
        const mark = reads();
        await until(() => reads() >= mark + 3, PATIENCE, 'the stack view reading the SFP');
        await stack.navigate('trends.html');
        const back = await livePage(run, stack, 'trends.html').arrive();
        const during = await until(() => back.evaluate((from) => trends.points.filter((q) => q.t >= from && Math.abs(q.v[1] + 8) < 0.01).length,
            left), PATIENCE, 'the samples taken on the stack view');
        assert.ok(during >= 1);
        assert.deepEqual(back.errors, []);
    });

test('program: a stack swapped while the board was away is named in an alert and the log',
    { skip: SKIP, timeout: 300000 }, async (t) => {
        const run = await startProgram(t, { stack: '1200330012003300', simArgs: ['--baud', '115200'] });
        await run.connect();
        await until(() => run.page.evaluate(() => sessionStorage.getItem('board_identity_state') === 'verified'),
            PATIENCE, 'the board remembered');

        await control(run, 'vanish');
        await run.waitForLog(/Board status 'connected' => 'lost', port=COM7/);
        await until(() => run.dismiss('ERROR'), PATIENCE, 'the "has been lost" alert');
        await control(run, 'stack 1100330011003300');
        await control(run, 'sfp far serial SO99');
        await control(run, 'return');

        const expected = 'A different board is now on COM7: far SFP serial SO25010002 -> SO99; MS2 VDX -> EX';
        await until(() => run.windows().includes('Board Changed'), PATIENCE, 'the alert');
        await shot(run, 'board-changed.png');
        assert.ok(run.log().includes('Board changed: ' + expected), run.log().slice(-2000));
        assert.ok(run.log().includes('Alert Board Changed - ' + expected));
        assert.ok(await run.dismiss('Board Changed'));

        // The stack view starts again from the new board.
        const page = await livePage(run, run.page, 'stack-view.html').arrive();
        await until(() => page.evaluate(() => {
            const el = document.getElementById('local_slot1_card2_type');
            return el && el.textContent === 'MS2 - EX';
        }), PATIENCE, 'the new stack shown');
        const history = await page.evaluate(() => new Promise((r) => qtobj.trend_history('0', r)));
        const events = JSON.parse(history).events.map((e) => [e[1], e[2]]);
        assert.ok(events.some((e) => e[0] === 'board' && e[1] === '3'), 'the loss is marked');
        assert.ok(events.some((e) => e[0] === 'change' && e[1] === expected), 'and the other board');
        assert.equal(run.windows().filter((w) => w === 'Board Changed').length, 0, 'one alert only');
    });

test('program: a snapshot compared with the board after a settings write shows that write',
    { skip: SKIP, timeout: 300000 }, async (t) => {
        const run = await startProgram(t, { stack: '1200330012003300', simArgs: ['--baud', '115200'] });
        await run.connect();
        const snapshot = path.join(run.home, 'commissioned.json');
        await run.page.navigate('advanced.html');
        let page = await livePage(run, run.page, 'advanced.html').arrive();
        await until(() => page.evaluate(() => document.body.style.visibility === 'visible' && window.board_enabled === true),
            PATIENCE, 'the advanced page');
        await page.evaluate((file) => { qtobj.save_file_dialog = (c, f, d, k, cb) => cb(file); }, snapshot);
        await page.evaluate(() => document.getElementById('save_snapshot').click());
        await until(() => page.evaluate(() => /saved to/.test(document.getElementById('snapshot_message').textContent)),
            PATIENCE, 'the snapshot');

        // The near EX card's VLAN, written as the settings page writes it.
        await page.navigate('settings/EX-settings.html?module=local&slot=1&card=1');
        page = await livePage(run, page, 'EX-settings.html').arrive();
        await until(() => page.evaluate(() => {
            const b = document.getElementById('settings_button');
            return b && !b.disabled && document.getElementById('ex_vlan_id').value !== '';
        }), PATIENCE, 'the EX settings');
        await page.evaluate(() => {
            const el = document.getElementById('ex_vlan_id');
            el.value = '100';
            el.dispatchEvent(new Event('change'));
            qtobj.confirm_dialog = (title, text, cb) => cb('true');
            setTimeout(() => document.getElementById('settings_button').click(), 0);
        });
        await until(() => /x 4B 02 08 64,00\. : COMMAND SUCCESSFUL/.test(run.sim.output()), PATIENCE, 'the write');

        await page.navigate('../advanced.html');
        page = await livePage(run, page, 'advanced.html').arrive();
        await until(() => page.evaluate(() => document.body.style.visibility === 'visible' && window.board_enabled === true),
            PATIENCE, 'the advanced page again');
        await page.evaluate((text) => {
            qtobj.get_text_file = (c, f, d, k, cb) => { sessionStorage.setItem('fileName', '/site/commissioned.json'); cb(text); };
            document.getElementById('compare_baseline').click();
        }, readFileSync(snapshot, 'utf8'));
        await until(() => page.evaluate(() => /^Baseline/.test(document.getElementById('compare_message').textContent)), PATIENCE, 'the baseline');
        await page.evaluate(() => document.getElementById('compare_board').click());
        await until(() => page.evaluate(() => /differ|No differences/.test(document.getElementById('compare_message').textContent)),
            PATIENCE, 'the comparison');
        const found = await page.evaluate(() => compare.result.result.pages.map((p) => [p.page, p.changes.map((c) => [c.reg, c.before, c.after])]));
        // The VLAN (0x4B 0x08) and the board's settings lock, which the
        // write sequence opens (0x43 0x06) and leaves open.
        assert.deepEqual(found, [[0x43, [[0x06, '00', 'B5']]], [0x4B, [[0x08, '00', '64']]]]);
        assert.deepEqual(await page.evaluate(() => compare.result.result.meanings.map(scMeaningText)),
            ['EX card MS1, near end: VLAN id (0: untagged): 0 -> 100']);
        await page.evaluate(() => document.getElementById('compare_result').scrollIntoView({ block: 'end' }));
        await shot(run, 'snapshot-compare.png');
        assert.deepEqual(page.errors, []);
    });

test('program: a project opened again finds another board on its port and says so',
    { skip: SKIP, timeout: 300000 }, async (t) => {
        const first = await startProgram(t, { stack: '1200330012003300', simArgs: ['--baud', '115200'] });
        await first.connect();
        await until(() => first.page.evaluate(() => sessionStorage.getItem('board_identity_state') === 'verified'),
            PATIENCE, 'the board remembered');
        // Exit (the settings menu's) saves the default project, with its
        // port, without asking.
        await first.page.evaluate(() => { setTimeout(() => qtobj.exit_application(), 0); });
        await until(() => first.exited(), PATIENCE, 'the program to end');
        first.stop();
        const project = path.join(first.home, 'data', 'Tavik Technologies', 'Tavik Diagnostics', 'default.tdp');
        const saved = readFileSync(project, 'utf8');
        assert.match(saved, /COM7/);

        // The far end's MS2 card is another one now; the project opens its
        // module on COM7 by itself.
        const second = await startProgram(t, { home: first.home, stack: '1200330011003300', simArgs: ['--baud', '115200'] });
        await until(() => second.windows().includes('Board Changed'), PATIENCE, 'the alert');
        const expected = 'A different board is now on COM7: far MS2 VDX -> EX';
        assert.ok(second.log().includes('Alert Board Changed - ' + expected), second.log().slice(-1500));
        assert.ok(await second.dismiss('Board Changed'));
        // What was remembered lives in the settings, not in the project.
        assert.equal(readFileSync(project, 'utf8'), saved);
        const settings = readFileSync(path.join(first.home, 'config', 'Tavik Technologies', 'Tavik Diagnostics.conf'), 'utf8');
        assert.match(settings, /\[boards\]/);
        assert.ok(!/board_identity|SIMOPTIC/.test(saved));
    });
