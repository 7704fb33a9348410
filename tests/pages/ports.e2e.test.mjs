// The real program under Xvfb beside the simulator, when its adapter
// misbehaves: a terminal that goes away and comes back quicker than the
// port watch settles, and a publisher killed outright, whose link is left
// pointing at a terminal that soon belongs to somebody else.
//
// Needs TAVIK_PROGRAM and TAVIK_SIM (the test command sets them); skipped
// without them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { lstatSync, readdirSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { programPaths, startProgram, until } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const HARNESS = path.join(path.dirname(new URL(import.meta.url).pathname), 'harness');

// Closes the program's alert boxes as they come, so that the page (which
// waits on them) goes on; returns how many there were.
function alertCloser(run) {
  let closed = 0;
  const timer = setInterval(() => { if (run.closeWindow('ERROR')) closed += 1; }, 250);
  return { stop: () => { clearInterval(timer); return closed; } };
}

test('an adapter that resets quicker than the watch settles: lost, reopened, polled again', { skip: !PROGRAM || !SIM, timeout: 300000 }, async (t) => {
  const run = await startProgram(t, { simArgs: ['--baud', '115200'] });
  await run.connect();
  const closer = alertCloser(run);
  t.after(() => closer.stop());

  const before = run.log().length;
  const vanishedAt = Date.now();
  run.sim.control('vanish 100');
  await until(() => run.log().slice(before).match(/Board status 'connected' => 'lost', port=COM7/),
              undefined, 'the loss');
  const reason = await run.waitForLog(/Alert ERROR - COM port 'COM7' has been lost\s+(COM7 was removed[^\n]*)/);
  assert.match(reason[1], /COM7 was removed: its adapter was unplugged or reset\./);
  await until(() => run.log().slice(before).match(/=> 'connected', port=COM7/), undefined, 'the board to come back');
  const reconnected = (Date.now() - vanishedAt) / 1000;

  // The new terminal is polled: the simulator hears commands after it is back.
  const output = run.sim.output();
  const back = output.lastIndexOf('COM7 back');
  assert.ok(back >= 0, output);
  await until(() => run.sim.output().slice(back).match(/COM7 < v [0-9a-f]{2} /i), undefined, 'a read on the new terminal');
  const polled = (Date.now() - vanishedAt) / 1000;
  console.log(`quick vanish: reconnected after ${reconnected.toFixed(1)} s, polled again after ${polled.toFixed(1)} s`);
  await run.page.screenshot(path.join(tmpdir(), 'tavik-quick-vanish-back.png'));
  assert.equal(closer.stop(), 1, 'one alert for the loss');
});

test('a killed publisher: the terminal its link names is never opened once somebody else has it', { skip: !PROGRAM || !SIM, timeout: 300000 }, async (t) => {
  const run = await startProgram(t, { simArgs: ['--baud', '115200'] });
  await run.connect();
  const closer = alertCloser(run);
  t.after(() => closer.stop());
  const ports = run.env.TAVIK_PORT_DIR;
  const link = path.join(ports, 'COM7');
  const terminal = readlinkSync(link);

  // Killed outright: no chance to take its link away.
  const before = run.log().length;
  run.processes.sim.kill('SIGKILL');
  await until(() => run.log().slice(before).match(/=> 'lost', port=COM7/), undefined, 'the loss');
  assert.ok(lstatSync(link).isSymbolicLink(), 'the dead publisher left its link');

  // Somebody else gets the same terminal.
  const stranger = spawn('/usr/bin/python3', [path.join(HARNESS, 'stranger.py'), terminal],
                         { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => stranger.kill('SIGKILL'));
  let said = '';
  stranger.stdout.on('data', (c) => { said += c.toString(); });
  await until(() => said.includes('ready') || said.includes('not found'), undefined, 'the stranger');
  assert.ok(said.includes('ready'), `${terminal} was not handed out again: ${said}`);

  // The list is scanned again and again: another board comes and goes.
  const opened = () => readdirSync(`/proc/${run.processes.program.pid}/fd`).some((fd) => {
    try { return readlinkSync(`/proc/${run.processes.program.pid}/fd/${fd}`) === terminal; } catch { return false; }
  });
  let everOpened = false;
  const watch = setInterval(() => { everOpened ||= opened(); }, 50);
  t.after(() => clearInterval(watch));
  for (const port of [9, 10]) {
    const other = spawn(SIM, ['--port', String(port), '--exit-with-parent'], { env: run.env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    other.stdout.on('data', (c) => { out += c.toString(); });
    await until(() => out.includes(`on COM${port}`), undefined, `a board on COM${port}`);
    const listed = () => run.ribbon.evaluate(() => [...document.getElementById('ports').options].map((o) => o.value));
    await until(async () => (await listed()).includes(`COM${port}`), undefined, `COM${port} in the list`);
    assert.ok(!(await listed()).includes('COM7'), 'the stale COM7 is listed');
    other.kill('SIGTERM');
    await until(async () => !(await listed()).includes(`COM${port}`), undefined, `COM${port} gone from the list`);
  }
  // Long enough for a reopen to have happened: it would have come with the
  // first list.
  await new Promise((r) => setTimeout(r, 3000));
  clearInterval(watch);
  await run.waitForLog(/COM7 -> \/dev\/pts\/\d+: its publisher is gone; the entry is ignored/);

  stranger.stdin.end();
  await until(() => said.includes('{'), undefined, "the stranger's report");
  const report = JSON.parse(said.slice(said.indexOf('{')));
  assert.deepEqual(report, { received: '', modeChanged: false, exclusive: false });
  assert.equal(everOpened, false, 'the program opened the stranger\'s terminal');
  assert.ok(lstatSync(link).isSymbolicLink(), 'the stale link is left for its publisher to replace');
  await run.page.screenshot(path.join(tmpdir(), 'tavik-stale-publisher.png'));
});
