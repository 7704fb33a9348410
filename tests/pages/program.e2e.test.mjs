// The real program under Xvfb with the simulator, read through the DevTools
// protocol: the technician picks the simulator's port in the ribbon, the
// board connects and the stack view shows exactly the cards the simulator
// was given on both sides, both links up and the losses its SFP values
// imply; then the adapter goes away and comes back.
//
// Needs TAVIK_PROGRAM and TAVIK_SIM (the test command sets them); skipped
// without them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { programPaths, startProgram, until } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const STACK = '1210330012103300'; // per side: MS EX, VDX, EX, -; LS DX, DX, -, -

test('the stack view shows the live link, then the lost port and its return', { skip: !PROGRAM || !SIM, timeout: 300000 }, async (t) => {
  // Paced as a real board at 115200 baud: unpaced, the replies flood the web
  // engine's thread and DevTools calls to the page wait past their bound.
  const run = await startProgram(t, { stack: STACK, simArgs: ['--baud', '115200'] });
  const { page, ribbon } = run;
  // The fresh project's module has no port yet: pick the simulator's.
  await run.connect();

  // Exactly the cards the simulator was given, on both sides.
  const expected = ['LS1 - DX', 'LS2 - DX', 'MS1 - EX', 'MS2 - VDX', 'MS3 - EX'];
  const tiles = (side) => page.evaluate((side) => {
    const shown = [];
    for (const slot of [1, 2]) for (const card of [1, 2, 3, 4]) {
      const el = document.getElementById(`${side}_slot${slot}_card${card}`);
      if (el && el.offsetParent !== null) shown.push(el.innerText.trim().split('\n')[0]);
    }
    return shown.sort();
  }, side);
  assert.deepEqual(await until(async () => { const s = await tiles('local'); return s.length >= 5 && s; },
                               undefined, 'the near tiles'), expected);
  assert.deepEqual(await tiles('remote'), expected);

  // Both links up, and the losses the simulator's SFPs imply: near TX -3.0
  // dBm to far RX -5.3 dBm is 2.30 dB; far TX -2.8 dBm to near RX -5.0 dBm
  // is 2.20 dB.
  const link = () => page.evaluate(() => ({
    out: document.getElementById('outbound_link1_text').innerText.trim(),
    in: document.getElementById('inbound_link1_text').innerText.trim(),
    outLoss: document.getElementById('outbound_link1_loss').innerText.trim(),
    inLoss: document.getElementById('inbound_link1_loss').innerText.trim(),
  }));
  const state = await until(async () => { const l = await link(); return l.outLoss && l.inLoss && l; },
                            undefined, 'the losses');
  assert.deepEqual(state, { out: 'Link up', in: 'Link up', outLoss: '+2.30', inLoss: '+2.20' });
  const lights = () => ribbon.evaluate(() => ['module-border', 'uplinkStatus', 'downlinkStatus']
    .map((id) => document.getElementById(id).className));
  assert.deepEqual((await lights()).map((c) => c.includes('good')), [true, true, true]);
  await page.screenshot(path.join(tmpdir(), 'tavik-stack-view-live.png'));

  // The adapter goes away: the port alert comes up once, as a message box
  // (the page waits for it to be closed, so nothing answers until then).
  run.sim.control('vanish');
  await run.waitForLog(/Alert ERROR - COM port 'COM7' has been lost/);
  await until(() => run.windows().includes('ERROR'), undefined, 'the alert box');
  assert.ok(await run.dismiss('ERROR'));
  const ribbonState = () => ribbon.evaluate(() => ({
    light: document.getElementById('module-border').className,
    tooltip: document.getElementById('module-status').title,
    port: document.getElementById('ports').value,
  }));
  const lost = await until(async () => {
    // A box still up holds the page; the alert count below says if there
    // was more than one.
    run.closeWindow('ERROR');
    const s = await ribbonState();
    return s.light.includes('error') && s;
  }, undefined, 'the ribbon to show the loss');
  assert.match(lost.tooltip, /^Board (has lost connection|is unavailable); Port 'COM7' has been closed\.$/);
  // The port list no longer has it, but the module keeps its port (the
  // tooltip still names it) and takes it again when it returns.
  assert.equal(lost.port, '<None>');

  // It comes back: the board reconnects by itself, without a second alert.
  run.sim.control('return');
  const back = await until(async () => { const s = await ribbonState(); return s.light.includes('good') && s; },
                           undefined, 'the board to return');
  assert.deepEqual(back, { light: 'status good', tooltip: "Board is connected; Port 'COM7' is open.", port: 'COM7' });
  assert.equal(run.log().match(/Alert ERROR/g).length, 1, run.log());
  assert.deepEqual(await run.windows().filter((w) => w === 'ERROR'), []);
});

test('a port another program holds: the alert names that program, and choosing the port again connects', { skip: !PROGRAM || !SIM, timeout: 300000 }, async (t) => {
  const run = await startProgram(t, { simArgs: ['--baud', '115200'] });
  // Another program has the port and its lock, as minicom would.
  const node = path.join(run.env.TAVIK_PORT_DIR, 'COM7');
  const holder = spawn('/usr/bin/python3', ['-c',
    'import fcntl, os, sys, time\n' +
    'fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n' +
    'fcntl.flock(fd, fcntl.LOCK_EX)\n' +
    'print("held", flush=True)\n' +
    'time.sleep(600)\n', node], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => holder.kill('SIGKILL'));
  let said = '';
  holder.stdout.on('data', (c) => { said += c.toString(); });
  await until(() => said.includes('held'), undefined, 'the other program to hold the port');

  const choose = (port) => until(() => run.ribbon.evaluate((port) => {
    const select = document.getElementById('ports');
    if (!select || ![...select.options].some((o) => o.value === port)) return false;
    select.value = port;
    select.dispatchEvent(new Event('change'));
    return true;
  }, port), undefined, `${port} in the ribbon's port list`);
  await choose('COM7');
  const alert = await run.waitForLog(
    /Alert ERROR - COM port 'COM7' is not available\s+COM7 is in use by process (\d+) \((\S+)\)\. Close that program or choose another port\./);
  assert.deepEqual([Number(alert[1]), alert[2]], [holder.pid, 'python3']);
  await until(() => run.windows().includes('ERROR'), undefined, 'the alert box');
  assert.ok(await run.dismiss('ERROR'));

  // The technician closes the other program and chooses the port again.
  holder.kill('SIGKILL');
  await until(() => holder.exitCode !== null || holder.signalCode !== null, undefined, 'the other program to end');
  await choose('<None>');
  await choose('COM7');
  await run.waitForLog(/Board status '\w+' => 'connected', port=COM7/);
});
