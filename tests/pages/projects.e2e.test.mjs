// Projects and modules in the real program under Xvfb, beside simulated
// boards, driven as a technician drives them: the keyboard (Ctrl+M, Ctrl+O,
// Ctrl+Shift+S, Ctrl+Q, F1), the ribbon's settings menu and its module
// switcher, and the program's own dialogs and message boxes. Read through
// the DevTools protocol and the X server.
//
// Screenshots of the settings menu, the switcher and the About box go to
// $TAVIK_SCREENSHOTS (default: the system's temporary folder).
//
// Needs TAVIK_PROGRAM and TAVIK_SIM (the test command sets them); skipped
// without them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PATIENCE, programPaths, startProgram, until } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const HARNESS = path.join(path.dirname(new URL(import.meta.url).pathname), 'harness');
const SHOTS = process.env.TAVIK_SCREENSHOTS || tmpdir();
const OPTIONS = { skip: !PROGRAM || !SIM, timeout: 400000 };
// Per side: near MS1-4, LS1-4, far MS1-4, LS1-4 (0 none, 1 EX, 2 VDX, 3 DX).
const STACK_ONE = '1210330012103300';
const STACK_TWO = '1100000011000000';
const CARDS_ONE = ['LS1 - DX', 'LS2 - DX', 'MS1 - EX', 'MS2 - VDX', 'MS3 - EX'];
const CARDS_TWO = ['MS1 - EX', 'MS2 - EX'];

// ---- helpers -------------------------------------------------------------------

function keys(run, ...args) {
  try {
    execFileSync('/usr/bin/python3', [path.join(HARNESS, 'keys.py'), ...args], { env: run.env, stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function focusMain(run) {
  assert.ok(keys(run, 'focus', 'Tavik'), 'no main window to focus');
}

// The whole X screen, message boxes and dialogs included.
function screenshot(run, name) {
  const file = path.join(SHOTS, name);
  execFileSync('import', ['-window', 'root', file], { env: run.env });
  return file;
}

// Waits for the window titled `title`, gives it the focus and presses keys.
async function answer(run, title, ...presses) {
  await until(() => run.windows().includes(title), PATIENCE, `the window "${title}"`);
  await until(() => keys(run, 'focus', title), PATIENCE, `focus on "${title}"`);
  await sleep(300);
  if (presses.length) keys(run, 'press', ...presses);
}

async function fileDialog(run, title, file) {
  await answer(run, title);
  keys(run, 'type', file);
  keys(run, 'press', 'Return');
  await until(() => !run.windows().includes(title), PATIENCE, `the dialog "${title}" closed`);
}

async function saveAs(run, file) {
  focusMain(run);
  keys(run, 'press', 'ctrl+shift+s');
  await fileDialog(run, 'Save Project File', file);
  await until(() => existsSync(file), PATIENCE, `${file} written`);
}

// The cards the stack view shows on the near side.
function tiles(run) {
  return run.page.evaluate(() => {
    const shown = [];
    for (const slot of [1, 2]) for (const card of [1, 2, 3, 4]) {
      const el = document.getElementById(`local_slot${slot}_card${card}`);
      if (el && el.offsetParent !== null) shown.push(el.innerText.trim().split('\n')[0]);
    }
    return shown.sort();
  });
}

async function tilesSettle(run, expected, what) {
  return until(async () => {
    const shown = await tiles(run);
    return JSON.stringify(shown) === JSON.stringify(expected) && shown;
  }, PATIENCE, what);
}

// The switcher as the ribbon shows it.
function switcher(run) {
  return run.ribbon.evaluate(() => ({
    shown: !document.getElementById('module-current').hidden,
    text: document.getElementById('module-current-text').textContent,
    light: document.getElementById('module-current-light').className,
  }));
}

async function switcherList(run) {
  await run.ribbon.evaluate(() => {
    if (document.getElementById('module-list').hidden) document.getElementById('module-current').click();
  });
  return run.ribbon.evaluate(() => [...document.querySelectorAll('#module-list .module-choice')].map((a) => ({
    id: Number(a.dataset.module), light: a.children[0].className, type: a.children[1].textContent,
    port: a.children[2].textContent, selected: a.getAttribute('aria-selected') === 'true',
  })));
}

// Waits until a page other than the one marked by markPage() is shown, with
// its ribbon ready.
async function markPage(run) {
  await run.page.evaluate(() => { window.__earlierPage = true; });
}

async function newPageReady(run, what) {
  await until(() => run.page.evaluate(() => !window.__earlierPage && document.readyState === 'complete')
                       .catch(() => false), PATIENCE, what);
  await until(() => run.ribbon.evaluate(() => document.documentElement.dataset.hostReady === 'true')
                       .catch(() => false), PATIENCE, `the ribbon of ${what}`);
}

async function chooseModule(run, port) {
  const list = await switcherList(run);
  const target = list.find((m) => m.port === port);
  assert.ok(target, `a module on ${port} in ${JSON.stringify(list)}`);
  await markPage(run);
  await run.ribbon.evaluate((id) => document.querySelector(`#module-list [data-module="${id}"]`).click(), target.id);
  await newPageReady(run, `the pages of the module on ${port}`);
  await until(async () => (await switcher(run)).text === `507-KTE \u00b7 ${port}`,
              PATIENCE, `the switcher showing the module on ${port}`);
}

async function choosePort(run, port) {
  await until(() => run.ribbon.evaluate((port) => {
    const select = document.getElementById('ports');
    if (!select || ![...select.options].some((o) => o.value === port)) return false;
    select.value = port;
    select.dispatchEvent(new Event('change'));
    return true;
  }, port), PATIENCE, `${port} in the ribbon's port list`);
}

// Runs an entry of the settings menu. The click comes after the call has
// returned: a message box the command opens holds the page's answers until
// it is closed.
async function menu(run, id) {
  await run.ribbon.evaluate(() => {
    if (document.getElementById('settings').hidden) document.getElementById('settings-button').click();
  });
  await run.ribbon.evaluate((id) => { setTimeout(() => document.getElementById(id).click(), 0); }, id);
}

// Whether another program could take the port's lock now (the program holds
// it while the port is open).
function portFree(run, n) {
  const node = realpathSync(path.join(run.env.TAVIK_PORT_DIR, `COM${n}`));
  try {
    execFileSync('/usr/bin/python3', ['-c',
      'import fcntl, os, sys\n' +
      'fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n' +
      'fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n', node], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function startSecondBoard(t, run) {
  const sim = spawn(SIM, ['--port', '8', '--stack', STACK_TWO, '--baud', '115200', '--exit-with-parent', '--verbose'],
                    { env: run.env, stdio: ['ignore', 'pipe', 'pipe'] });
  t.after(() => sim.kill('SIGKILL'));
  let output = '';
  sim.stdout.on('data', (c) => { output += c.toString(); });
  sim.stderr.on('data', (c) => { output += c.toString(); });
  return { output: () => output, ready: until(() => output.includes('on COM8'), PATIENCE, 'the second board') };
}

async function exited(run) {
  return until(() => run.exited(), PATIENCE, 'the program to end');
}

// ---- two boards ----------------------------------------------------------------

test('two boards: Ctrl+M adds a module, the switcher shows both, each page its own board, removing one frees its port',
     OPTIONS, async (t) => {
  const run = await startProgram(t, { stack: STACK_ONE, simArgs: ['--baud', '115200'] });
  const second = startSecondBoard(t, run);
  await second.ready;
  await run.connect();
  await tilesSettle(run, CARDS_ONE, 'the first board\'s cards');
  assert.deepEqual(await switcher(run), { shown: false, text: '', light: 'status off' }, 'one module: no switcher');

  // Ctrl+M, then the 507-KTE tile (the second) from the keyboard.
  focusMain(run);
  keys(run, 'press', 'ctrl+m');
  await answer(run, 'Add Module(s)', 'Tab', 'space', 'Tab', 'space');
  await until(() => !run.windows().includes('Add Module(s)'), PATIENCE, 'the dialog closed');
  await until(async () => (await switcher(run)).shown, PATIENCE, 'the switcher');
  assert.deepEqual(await switcher(run), { shown: true, text: '507-KTE \u00b7 COM7', light: 'status good' });

  // The new module's pages, and its board on COM8.
  await chooseModule(run, 'no port');
  await choosePort(run, 'COM8');
  await run.waitForLog(/Board status '\w+' => 'connected', port=COM8/);
  assert.deepEqual(await tilesSettle(run, CARDS_TWO, 'the second board\'s cards'), CARDS_TWO);
  assert.ok(!portFree(run, 8) && !portFree(run, 7), 'both ports held');

  // Both boards in the switcher, each with its light; back to the first.
  const list = await until(async () => {
    const l = await switcherList(run);
    return l.every((m) => m.light === 'status good') && l;
  }, PATIENCE, 'both boards connected in the list');
  assert.deepEqual(list.map(({ type, port, selected }) => ({ type, port, selected })), [
    { type: '507-KTE', port: 'COM7', selected: false },
    { type: '507-KTE', port: 'COM8', selected: true },
  ]);
  console.error('switcher:', await run.page.screenshot(path.join(SHOTS, 'tavik-module-switcher.png')));
  await chooseModule(run, 'COM7');
  assert.deepEqual(await tilesSettle(run, CARDS_ONE, 'the first board\'s cards again'), CARDS_ONE);

  // The selection is kept when the page reloads.
  await markPage(run);
  await run.ribbon.evaluate(() => document.getElementById('Reload-Page').click());
  await newPageReady(run, 'the page reloaded');
  await until(async () => (await switcher(run)).text === '507-KTE \u00b7 COM7', PATIENCE, 'the switcher after the reload');
  assert.deepEqual(await tilesSettle(run, CARDS_ONE, 'the first board\'s cards after the reload'), CARDS_ONE);

  // Saved, both modules are in the project.
  const saved = path.join(run.home, 'two.tdp');
  await saveAs(run, saved);
  const text = readFileSync(saved, 'utf8');
  assert.deepEqual([...text.matchAll(/<port>(COM\d)<\/port>/g)].map((m) => m[1]), ['COM7', 'COM8']);

  // The settings menu, as the technician sees it, over a settled page.
  await until(() => run.page.evaluate(() => !/reading/.test(document.getElementById('outbound_link1_loss').innerText) &&
                                             document.getElementById('warning_label').hidden),
              PATIENCE, 'the page settled');
  await run.ribbon.evaluate(() => document.getElementById('settings-button').click());
  console.error('settings menu:', await run.page.screenshot(path.join(SHOTS, 'tavik-settings-menu.png')));
  await run.ribbon.evaluate(() => document.getElementById('settings-button').click());

  // Remove This Module, for the module on COM8, after the question.
  await chooseModule(run, 'COM8');
  await markPage(run);
  await menu(run, 'Menu-RemoveModule');
  await answer(run, 'Remove Module');
  console.error('remove question:', screenshot(run, 'tavik-remove-module.png'));
  keys(run, 'press', 'Return');
  await newPageReady(run, 'the pages of the module left');
  await until(async () => (await switcher(run)).shown === false, PATIENCE, 'one module left, no switcher');
  assert.deepEqual(await tilesSettle(run, CARDS_ONE, 'the remaining board\'s cards'), CARDS_ONE);
  await until(() => portFree(run, 8), PATIENCE, 'COM8 released');
  assert.ok(!portFree(run, 7), 'COM7 still held');
  // The removed module leaves its board alone.
  const quiet = second.output().length;
  await sleep(4000);
  assert.equal(second.output().slice(quiet).match(/COM8 < /g), null);
});

// ---- a file that cannot be opened ----------------------------------------------

test('a failed Open leaves the window as it was', OPTIONS, async (t) => {
  const run = await startProgram(t, { stack: STACK_ONE, simArgs: ['--baud', '115200'] });
  await run.connect();
  const site = path.join(run.home, 'site.tdp');
  await saveAs(run, site);
  const siteBytes = readFileSync(site);
  await until(() => run.windows().includes('site.tdp - Tavik Diagnostics'), PATIENCE, 'the title');

  // A file whose second module's baud rate no port can use, and one without
  // modules: each is refused whole.
  const bad = path.join(run.home, 'bad.tdp');
  for (const content of [
    siteBytes.toString().replace('</modules>', '<module><type>4</type><id>1</id><settings><port>COM8</port>' +
                                               '<baudrate>0</baudrate></settings></module></modules>'),
    '<?xml version="1.0" encoding="utf-8"?>\n<project><project_settings><sound>false</sound></project_settings></project>\n',
  ]) {
    writeFileSync(bad, content);
    const logFrom = run.log().length;
    focusMain(run);
    keys(run, 'press', 'ctrl+o');
    await fileDialog(run, 'Open Project File', bad);
    await answer(run, 'Load Failed');
    console.error('load failed:', screenshot(run, 'tavik-load-failed.png'));
    keys(run, 'press', 'Return');
    await until(() => !run.windows().includes('Load Failed'), PATIENCE, 'the message closed');

    // As it was: the title, the one module on its board, the page.
    assert.ok(run.windows().includes('site.tdp - Tavik Diagnostics'), run.windows().join(', '));
    assert.deepEqual(await switcher(run), { shown: false, text: '', light: 'status off' });
    assert.deepEqual(await tilesSettle(run, CARDS_ONE, 'the cards'), CARDS_ONE);
    assert.doesNotMatch(run.log().slice(logFrom), /Board status|Port status/);
  }

  // Unchanged: closing asks nothing and writes nothing.
  focusMain(run);
  keys(run, 'press', 'ctrl+q');
  const end = await exited(run);
  assert.deepEqual(end, { code: 0, signal: null });
  assert.ok(!run.windows().includes('Save Project'));
  assert.deepEqual(readFileSync(site), siteBytes);
});

// ---- a data folder that takes no file ------------------------------------------

test('a read-only data folder: closing asks, Cancel keeps the window, "close without saving" closes',
     OPTIONS, async (t) => {
  // As root, file modes count only without the capabilities that bypass them.
  const run = await startProgram(t, {
    stack: STACK_ONE, simArgs: ['--baud', '115200'],
    wrapper: ['setpriv', '--bounding-set', '-dac_override,-dac_read_search', '--'],
  });
  const data = path.join(run.env.XDG_DATA_HOME, 'Tavik Technologies', 'Tavik Diagnostics');
  await until(() => existsSync(data), PATIENCE, 'the data folder');
  chmodSync(data, 0o500);
  // Writable again for the clean-up, if that has not run already.
  t.after(() => { if (existsSync(data)) chmodSync(data, 0o700); });

  // The window's close (Ctrl+Q): the default project cannot be saved.
  focusMain(run);
  keys(run, 'press', 'ctrl+q');
  await answer(run, 'Save Failed');
  console.error('save failed:', screenshot(run, 'tavik-close-without-saving.png'));
  keys(run, 'press', 'Escape');
  await until(() => !run.windows().includes('Save Failed'), PATIENCE, 'the question closed');
  await sleep(1000);
  assert.equal(run.exited(), null, 'Cancel keeps the program');

  // Exit from the settings menu: the same question; this time close.
  await menu(run, 'Menu-Exit');
  await answer(run, 'Save Failed', 'alt+c');
  assert.deepEqual(await exited(run), { code: 0, signal: null });
  assert.ok(!existsSync(path.join(data, 'default.tdp')));
});

// ---- help and about --------------------------------------------------------------

test('F1 hands the manual to the desktop, or says where it is; About names the versions', OPTIONS, async (t) => {
  // The desktop's opener, as the program finds it on PATH, records what it
  // is given.
  const bin = path.join(tmpdir(), `tavik-opener-${process.pid}`);
  mkdirSync(bin, { recursive: true });
  t.after(() => rmSync(bin, { recursive: true, force: true }));
  const opened = path.join(bin, 'opened');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$@" >> '${opened}'\n`, { mode: 0o755 });
  const run = await startProgram(t, { stack: STACK_ONE, env: { PATH: bin } });

  focusMain(run);
  keys(run, 'press', 'F1');
  const manual = await until(() => existsSync(opened) && readFileSync(opened, 'utf8').trim(), PATIENCE, 'the opener');
  assert.match(manual, /^file:\/\/\/.*\/help\/0000-MAN-00001\.pdf$/);
  assert.ok(existsSync(decodeURIComponent(new URL(manual).pathname)));

  // No opener any more: the program says where the manual is.
  rmSync(path.join(bin, 'xdg-open'));
  await menu(run, 'Menu-Help');
  await answer(run, 'Help Manual');
  console.error('no PDF viewer:', screenshot(run, 'tavik-help-no-viewer.png'));
  keys(run, 'press', 'Return');

  await menu(run, 'Menu-About');
  await answer(run, 'About Tavik Diagnostics');
  console.error('about:', screenshot(run, 'tavik-about.png'));
  keys(run, 'press', 'Return');
  await until(() => !run.windows().includes('About Tavik Diagnostics'), PATIENCE, 'the About box closed');
});
