// The real program beside the simulator: the stack view's one-shot read
// ("v 43 00 0100") reaches the board once each time the technician comes
// back to the stack view, by a page's Back button or by the ribbon's Stack
// link, and once more after the board was lost during the read and came
// back; never again while the page stays open. Counted at the simulator,
// whose verbose log names every command it receives.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { programPaths, startProgram, until, PATIENCE } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();

const count = (run, pattern) => (run.sim.output().match(pattern) || []).length;
const ONESHOT = /COM7 < v 43 00 0100 : /g;
const ANSWERED = /COM7 < v 43 00 0100 : COMMAND SUCCESSFUL/g;
// The last page of the stack view's refresh list: one per refresh pass.
const PASS = /COM7 < v 70 00 0100 : COMMAND SUCCESSFUL/g;

async function stackViewShown(run) {
    await until(() => run.page.evaluate(() => /stack-view\.html$/.test(location.pathname) &&
        document.body.style.visibility === 'visible' && !document.getElementById('preload_data')),
    PATIENCE, 'the stack view with its tiles');
}

async function pageShown(run, name) {
    await until(() => run.page.evaluate((n) => location.pathname.endsWith(n) &&
        document.body.style.visibility === 'visible', name), PATIENCE, name);
}

// Long enough for several one-shot time-outs (5 s each): the refresh runs
// its passes meanwhile, two seconds or so each at 115200 baud.
async function refreshPasses(run, n) {
    const from = count(run, PASS);
    await until(() => count(run, PASS) >= from + n, 3 * PATIENCE, `${n} refresh passes`);
}

test('program: back on the stack view, the board receives the one-shot read once', { skip: !PROGRAM || !SIM, timeout: 400000 },
    async (t) => {
        const run = await startProgram(t, { simArgs: ['--baud', '115200'] });
        await run.connect();
        await stackViewShown(run);

        const ways = [
            ['the Back button of the motherboard page', () => run.page.evaluate(() => document.getElementById('backButton').click())],
            ['the ribbon\'s Stack link', () => run.ribbon.evaluate(() => document.getElementById('Nav-Stack').click())],
        ];
        for (const [way, goBack] of ways) {
            await run.page.navigate('motherboard.html');
            await pageShown(run, 'motherboard.html');
            const before = count(run, ONESHOT);
            await goBack();
            await stackViewShown(run);
            await until(() => count(run, ANSWERED) > 0 && count(run, ONESHOT) === before + 1, PATIENCE, `the read after ${way}`);
            await refreshPasses(run, 8);
            assert.equal(count(run, ONESHOT), before + 1, `one read after ${way}`);
        }

        // The board goes silent as the read goes out, then its adapter goes
        // away: the unanswered read is repeated while the board is there,
        // not once it is lost; back again, the board gets it once, and no
        // copy of it that waited in the module's queue before the loss.
        await run.page.navigate('motherboard.html');
        await pageShown(run, 'motherboard.html');
        run.sim.control('silent on');
        await until(() => run.sim.output().includes('control: silent on'), PATIENCE, 'the simulator silent');
        const silentFrom = count(run, /COM7 < v 43 00 0100 : silent/g);
        await run.ribbon.evaluate(() => document.getElementById('Nav-Stack').click());
        await until(() => count(run, /COM7 < v 43 00 0100 : silent/g) > silentFrom, PATIENCE, 'the unanswered read');
        run.sim.control('vanish');
        await run.waitForLog(/Board status 'connected' => 'lost', port=COM7/);
        await until(() => run.dismiss('ERROR'), PATIENCE, 'the alert that the port was lost');
        const lost = count(run, ONESHOT);
        run.sim.control('silent off');
        run.sim.control('return');
        const connects = (run.log().match(/=> 'connected', port=COM7/g) || []).length;
        await until(() => (run.log().match(/=> 'connected', port=COM7/g) || []).length > connects, PATIENCE, 'the board back');
        await stackViewShown(run);
        await until(() => count(run, ONESHOT) === lost + 1, PATIENCE, 'the read once the board is back');
        await refreshPasses(run, 8);
        assert.equal(count(run, ONESHOT), lost + 1, 'one read once the board is back');
        assert.deepEqual(run.page.errors, []);
    });
