// Every page of the three page sets in the real program beside a simulated
// 507-KTE: each loads and runs its refresh without a script error (the
// page's console and exceptions, its frames included, collected through the
// DevTools protocol), and a screenshot of each is left for a person to look
// at (in $TAVIK_SCREENSHOT_DIR, else a folder in the temporary directory).
//
// Needs TAVIK_PROGRAM and TAVIK_SIM (the test command sets them).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { programPaths, startProgram, until } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const STACK = '1210330012103300'; // per side: MS EX, VDX, EX, -; LS DX, DX, -, -
const SHOTS = process.env.TAVIK_SCREENSHOT_DIR || path.join(tmpdir(), 'tavik-pages');

// Address under qrc:/html/, screenshot name, 'static' for a page that
// asks the board nothing until the user does. The converter pages and the
// board selection come last: they change what the module refreshes.
const PAGES = [
  ['507-KTE/stack-view.html', 'stack-view'],
  ['507-KTE/motherboard.html', 'motherboard'],
  ['507-KTE/optical.html', 'optical'],
  ['507-KTE/eng.html', 'eng'],
  ['507-KTE/advanced.html', 'advanced'],
  ['507-KTE/EX-status.html?module=local&slot=1&card=1', 'EX-status'],
  ['507-KTE/VDX-status.html?module=remote&slot=1&card=2', 'VDX-status'],
  ['507-KTE/DX-status.html?module=local&slot=2&card=1', 'DX-status'],
  ['507-KTE/settings/motherboard-settings.html', 'motherboard-settings'],
  ['507-KTE/settings/eng-settings.html', 'eng-settings'],
  ['507-KTE/settings/EX-settings.html?module=local&slot=1&card=1', 'EX-settings'],
  ['507-KTE/settings/VDX-settings.html?module=remote&slot=1&card=2', 'VDX-settings'],
  ['507-KTE/settings/DX-settings.html?module=local&slot=2&card=1', 'DX-settings'],
  ['507-KTV2/main-view.html', 'KTV2-main-view'],
  ['507-KTV2/advanced.html', 'KTV2-advanced', 'static'],
  ['507-XFP/XFP-main-view.html', 'XFP-main-view'],
  ['board-select.html', 'board-select', 'static'],
];

test('every page loads in the program and refreshes without a script error', { skip: !PROGRAM || !SIM, timeout: 600000 }, async (t) => {
  mkdirSync(SHOTS, { recursive: true });
  // Paced as a real board at 115200 baud.
  const run = await startProgram(t, { stack: STACK, simArgs: ['--baud', '115200'] });
  const { page } = run;
  await run.connect();
  const failures = [];
  // A message box holds the web engine until it is closed; name it rather
  // than time out on a silent page.
  t.after(() => {
    const alerts = run.log().split('\n').filter((l) => l.startsWith('Alert '));
    if (alerts.length) console.log(alerts.join('\n'));
  });
  for (const [address, name, kind] of PAGES) {
    t.diagnostic(name);
    page.errors.length = 0;
    const url = await page.navigate('qrc:/html/' + address);
    // Settled: the simulator has answered a few commands since the page
    // loaded, so its refresh or its one-shot reads have gone round.
    const before = run.sim.output().split('\n').length;
    if (kind !== 'static') await until(() => run.sim.output().split('\n').length >= before + 6, undefined, `${name} to talk to the board`);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await page.url(), url, `${name} stays on its address`);
    await page.screenshot(path.join(SHOTS, name + '.png'));
    if (page.errors.length) failures.push(`${name}:\n  ${page.errors.join('\n  ')}`);
  }
  assert.deepEqual(failures, []);
  assert.equal(run.exited(), null, 'the program is still running');
});
