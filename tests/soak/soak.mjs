// Soak test: the real program under Xvfb against two simulated boards that
// misbehave on a schedule, for a bounded time.
//
//   node --experimental-websocket tests/soak/soak.mjs --seconds N
//        [--program PATH] [--sim PATH] [--json FILE] [--sanitized]
//        [--heap-probe LIBRARY]
//
// (scripts/soak finds the built program and simulator and runs this.)
//
// What it does, round after round until the time is up:
//   - reply faults on the module's board (garbage, no prompt, split into
//     single bytes, dropped, late) and silent spells, each followed by a
//     page command that must be answered;
//   - the adapter vanishing and coming back: the page's alert is closed as
//     a technician would, and the board must reconnect by itself;
//   - projects: saved with Save As (Ctrl+Shift+S) and opened (Ctrl+O)
//     through the program's own file dialogs, typed on the X keyboard; a
//     project with a second module (a second board) is opened, saved and
//     left again for the one-module project, which removes that module.
//
// Page commands are the page runtime's one-shot reads (the sequence every
// page runs before its refresh): the page stops the refresh, sends
// "v 43 00 0100" through the bridge, repeats it every 5 s until answered,
// then restarts the refresh. Each is counted sent when the page starts it
// and answered when its reply reached the page; the simulator's --verbose
// log gives the same commands as the board saw them.
//
// Memory. Each round, and the run itself, ends with a steady spell of
// 20 s: the page refreshes, nothing else happens. With --heap-probe (a
// build's tests/soak/libheapprobe.so, loaded into the program, which then
// maps every block of 128 KB or more on its own) the bytes held in
// malloc's arenas are sampled four times a second. A spell is cut into
// seconds; the lowest figure of each second passes over the buffers of the
// replies in flight, and its change from one second to the next, divided
// by the replies in between, is the growth per reply. The median of these
// over every steady spell after the warm-up (the first 40 % of the run and
// one project cycle) must stay below 0.25 KB per reply. Nothing new is
// shown in a spell, so no cache fills and no page loads in it; the odd
// block that the web engine's housekeeping takes or gives back moves one
// second of twenty, which the median passes over; a leak moves every
// second with the replies: a build that leaks 1 KB per reply (cmake
// -DTAVIK_PLANTED_LEAK=1024; scripts/soak --planted-leak) reads about 1 KB.
// Without the probe the anonymous resident set (RssAnon) is judged the
// same way; it hides a leak while the leaked blocks fill room the heap
// already had. The whole resident set, which swings by megabytes with
// library pages read in and the frames the web engine shares with its
// renderer, is printed for information, with its growth after the warm-up.
//
// The run fails on a crash, a page command not answered, a board that
// does not come back, a removed module that goes on talking to its board,
// memory that grows with the replies as above, or a report of a sanitizer
// the program was built with (AddressSanitizer, UndefinedBehaviorSanitizer,
// ThreadSanitizer) in its output. With --sanitized (a program built with
// one) memory is reported but not judged: the sanitizer's shadow memory and
// quarantine of freed blocks are in the resident set.

import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startProgram, until } from '../pages/harness/program.mjs';

const HERE = path.dirname(new URL(import.meta.url).pathname);
const STACK = '1210330012103300';
const PATIENCE = 60000;   // any single wait; generous, never a speed test
const LEAK_LIMIT_KB = 0.25;  // per reply, median over the steady spells after warm-up
const STEADY_MS = 20000;
const STEP_MS = 1000;        // a spell is judged second by second
const STEP_MIN_REPLIES = 5;  // steps with fewer (a board that did not answer) are not rated

// ---- command line ----------------------------------------------------------

function options(argv) {
  const o = { seconds: 600, program: process.env.TAVIK_PROGRAM, sim: process.env.TAVIK_SIM, json: null,
              sanitized: false, heapProbe: null };
  for (let i = 0; i < argv.length; ++i) {
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    if (argv[i] === '--seconds') o.seconds = Number(next());
    else if (argv[i] === '--program') o.program = next();
    else if (argv[i] === '--sim') o.sim = next();
    else if (argv[i] === '--json') o.json = next();
    else if (argv[i] === '--sanitized') o.sanitized = true;
    else if (argv[i] === '--heap-probe') o.heapProbe = next();
    else throw new Error(`unknown option ${argv[i]}`);
  }
  if (!(o.seconds > 0)) throw new Error('--seconds takes a positive number');
  if (o.heapProbe && !existsSync(o.heapProbe)) throw new Error(`no heap probe at ${o.heapProbe}`);
  for (const what of ['program', 'sim']) {
    if (!o[what] || !existsSync(o[what])) throw new Error(`no ${what} at ${o[what]}`);
  }
  return o;
}

// ---- timestamped output of a child -----------------------------------------

class Lines {
  constructor(...streams) {
    this.lines = [];  // { t, text }
    for (const stream of streams) {
      let partial = '';
      stream.on('data', (chunk) => {
        const t = Date.now();
        const parts = (partial + chunk.toString()).split('\n');
        partial = parts.pop();
        for (const text of parts) this.lines.push({ t, text });
      });
    }
  }
  get length() { return this.lines.length; }
  // The first line from index `from` on that matches.
  find(pattern, from = 0) {
    for (let i = from; i < this.lines.length; ++i) {
      if (pattern.test(this.lines[i].text)) return { ...this.lines[i], index: i };
    }
    return null;
  }
  count(pattern, from = 0, to = this.lines.length) {
    let n = 0;
    for (let i = from; i < to; ++i) if (pattern.test(this.lines[i].text)) ++n;
    return n;
  }
  wait(pattern, from = 0, timeout = PATIENCE, what = String(pattern)) {
    return until(() => this.find(pattern, from), timeout, what);
  }
}

// ---- the run -----------------------------------------------------------------

const o = options(process.argv.slice(2));
process.env.TAVIK_PROGRAM = o.program;
process.env.TAVIK_SIM = o.sim;

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
const failures = [];
const stats = {
  faults: {},        // kind -> { armed, struck }
  reconnects: [],    // { cause, port, ms }
  pageSent: 0,
  pageAnswered: 0,
  pageInterrupted: 0,
  pageCommandsAtBoard: 0,
  projectsSaved: 0,
  projectsOpened: 0,
  modulesAdded: 0,
  modulesRemoved: 0,
  alertsClosed: 0,
  memory: [],        // { t, rss, hwm, anon, file, shmem } in kB
  steady: [],        // { start, end } of each steady spell
  rounds: 0,
};
const fault = (kind) => (stats.faults[kind] ??= { armed: 0, struck: 0 });
const log = (text) => process.stderr.write(`soak: ${text}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let run;
let heapFile = null;  // the heap probe's samples, with --heap-probe
let prog;   // program stderr lines
let sim1;   // first board: stdout and --verbose stderr
let sim2;   // second board
let sim2Process;
let sampler;

async function main() {
  const started = Date.now();
  // Both boards paced at 115200 baud, as real ones: unpaced, the replies
  // flood the web engine's thread and the page stops answering DevTools
  // in time.
  let env;
  if (o.heapProbe) {
    const dir = mkdtempSync(path.join(tmpdir(), 'tavik-heap-'));
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    heapFile = path.join(dir, 'heap');
    // A fixed threshold for mapping a block on its own: glibc would
    // otherwise raise it as big blocks come and go, and images and frames
    // would move in and out of the arenas.
    env = { LD_PRELOAD: path.resolve(o.heapProbe), TAVIK_HEAP_PROBE: heapFile,
            GLIBC_TUNABLES: 'glibc.malloc.mmap_threshold=131072' };
  }
  run = await startProgram(t, { stack: STACK, port: 7, simArgs: ['--baud', '115200'], env });
  prog = new Lines(run.processes.program.stderr);
  sim1 = new Lines(run.processes.sim.stdout, run.processes.sim.stderr);
  const pid = run.processes.program.pid;
  sampler = setInterval(() => sampleMemory(pid), 1000);
  sampleMemory(pid);

  // The second board, on COM8, in the same port folder.
  sim2Process = spawn(o.sim, ['--port', '8', '--stack', STACK, '--baud', '115200', '--exit-with-parent', '--verbose'],
                      { env: run.env, stdio: ['ignore', 'pipe', 'pipe'] });
  cleanups.push(() => sim2Process.kill('SIGKILL'));
  sim2 = new Lines(sim2Process.stdout, sim2Process.stderr);
  await sim2.wait(/on COM8/, 0, PATIENCE, 'the second simulator');

  // The technician picks the board's port, then names the project.
  await run.connect();
  const one = path.join(run.home, 'one-module.tdp');
  await saveAs(one);
  const oneText = readFileSync(one, 'utf8');
  check(/<port>COM7<\/port>/.test(oneText) && (oneText.match(/<module>/g) || []).length === 1,
        'the saved project holds the module on COM7');
  // The same project with a second module, on the second board.
  const two = path.join(run.home, 'two-modules.tdp');
  writeFileSync(two, twoModules(oneText));

  const deadline = started + o.seconds * 1000;
  const warmupEnd = started + o.seconds * 400;
  let baseline = null;
  const steps = [
    () => replyFault('garbage', 2),
    () => replyFault('noprompt', 2),
    () => projects(one, two),
    () => replyFault('split', 2),
    () => vanish(),
    () => replyFault('drop', 1),
    () => silent(3000),
    () => replyFault('late', 1),
    () => steady(STEADY_MS),
  ];
  let i = 0;
  while (Date.now() < deadline && failures.length === 0) {
    await steps[i % steps.length]();
    if (++i % steps.length === 0) ++stats.rounds;
    // Warm: past the first 40 % and through one project cycle, whose
    // fresh pages fill the web engine's caches.
    if (baseline === null && Date.now() >= warmupEnd && stats.projectsOpened > 0) {
      baseline = memoryNow();
      stats.warmAt = (Date.now() - started) / 1000;
      stats.warmT = Date.now();
    }
    alive();
  }
  if (baseline === null) {
    baseline = memoryNow();
    stats.warmT = Date.now();
  }

  // Still there, and still answering; then a last steady spell.
  alive();
  await pageCommand('final');
  await steady(STEADY_MS);
  stats.growthBase = baseline;
  stats.growthEnd = memoryNow();
  stats.seconds = (Date.now() - started) / 1000;
  stats.pageCommandsAtBoard = sim1.count(/COM7 < v 43 00 0100/) + sim2.count(/COM8 < v 43 00 0100/);
  for (const [kind, pattern] of Object.entries({
    garbage: /: garbage$/, noprompt: /\[no prompt\]/, split: /\[split\]/, drop: /: drop$/,
    late: /\[late \d+ ms\]/, silent: /: silent$/, vanish: /COM7 vanished/,
  })) fault(kind).struck = sim1.count(pattern);
}

// ---- steps -------------------------------------------------------------------

async function replyFault(kind, count) {
  control(`${kind} ${count}`);
  fault(kind).armed += count;
  await pageCommand(kind);
  await connected('COM7');
}

async function silent(ms) {
  control(`silent ${ms}`);
  fault('silent').armed += 1;
  await pageCommand('silent');
  await connected('COM7');
}

async function vanish() {
  const from = prog.length;
  const simFrom = sim1.length;
  control('vanish 2500');
  fault('vanish').armed += 1;
  await prog.wait(/Board status '\w+' => 'lost', port=COM7/, from, PATIENCE, 'the board lost');
  // The page's alert holds the web engine until it is closed.
  await closeAlert(from);
  const back = await sim1.wait(/COM7 back/, simFrom, PATIENCE, 'the board back');
  const up = await prog.wait(/Board status '\w+' => 'connected', port=COM7/, from, PATIENCE, 'the board reconnected');
  stats.reconnects.push({ cause: 'vanish', port: 'COM7', ms: up.t - back.t });
  await closeAlert(from, false);
  await pageCommand('after vanish');
}

async function projects(one, two) {
  // The two-module project: the second board's module is added.
  let from = prog.length;
  let opened = await openProject(two);
  const up7 = await prog.wait(/Board status '\w+' => 'connected', port=COM7/, from, PATIENCE, 'COM7 after open');
  const up8 = await prog.wait(/Board status '\w+' => 'connected', port=COM8/, from, PATIENCE, 'COM8 after open');
  stats.reconnects.push({ cause: 'project opened', port: 'COM7', ms: up7.t - opened });
  stats.reconnects.push({ cause: 'project opened', port: 'COM8', ms: up8.t - opened });
  stats.modulesAdded += 1;
  await pageCommand('two modules');

  // Saved under a new name: both modules and their ports are in it.
  const saved = path.join(run.home, `saved-${stats.projectsSaved + 1}.tdp`);
  await saveAs(saved);
  const text = readFileSync(saved, 'utf8');
  check((text.match(/<module>/g) || []).length === 2 && /COM7/.test(text) && /COM8/.test(text),
        `${path.basename(saved)} holds both modules with their ports`);

  // Back to one module: the second is removed and must leave its board
  // alone from then on.
  from = prog.length;
  opened = await openProject(one);
  const up = await prog.wait(/Board status '\w+' => 'connected', port=COM7/, from, PATIENCE, 'COM7 after reopen');
  stats.reconnects.push({ cause: 'project opened', port: 'COM7', ms: up.t - opened });
  stats.modulesRemoved += 1;
  await pageCommand('one module');
  const quiet = sim2.length;
  await sleep(6000);
  const after = sim2.count(/COM8 < /, quiet);
  check(after === 0, `the removed module left COM8 alone (${after} commands reached it)`);
}

// The page refreshes and nothing else happens (every page command has
// restarted the refresh by the time it is answered).
async function steady(ms) {
  const start = Date.now();
  await sleep(ms);
  stats.steady.push({ start, end: Date.now() });
}

// ---- project files through the keyboard ----------------------------------------

async function saveAs(file) {
  focusMain();
  keys('press', 'ctrl+shift+s');
  await fileDialog('Save Project File', file);
  await until(() => existsSync(file), PATIENCE, `${file} written`);
  ++stats.projectsSaved;
}

async function openProject(file) {
  focusMain();
  keys('press', 'ctrl+o');
  await fileDialog('Open Project File', file);
  const at = Date.now();
  // A project changed since its last save is offered for saving first.
  await sleep(300);
  if (windows().includes('Save Project')) {
    keys('focus', 'Save Project');
    keys('press', 'Return');
  }
  await until(() => run.windows().some((w) => w.startsWith(path.basename(file))), PATIENCE,
              `the title of ${path.basename(file)}`);
  ++stats.projectsOpened;
  return at;
}

async function fileDialog(title, file) {
  await until(() => run.windows().includes(title), PATIENCE, `the dialog "${title}"`);
  await until(() => keys('focus', title), PATIENCE, `focus on "${title}"`);
  keys('type', file);
  keys('press', 'Return');
  await until(() => !run.windows().includes(title), PATIENCE, `the dialog "${title}" closed`);
}

// The X window titles; a window that goes while the tree is read makes
// xwininfo fail, which is no reason to stop.
function windows() {
  try {
    return run.windows();
  } catch {
    return [];
  }
}

function focusMain() {
  if (!keys('focus', 'Tavik')) throw new Error('no main window to focus');
}

function keys(...args) {
  try {
    execFileSync('/usr/bin/python3', [path.join(HERE, '..', 'pages', 'harness', 'keys.py'), ...args], { env: run.env, stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// The saved one-module project with a copy of its module on the second
// board, as a technician's second adapter would be.
function twoModules(text) {
  const start = text.indexOf('<module>');
  const end = text.indexOf('</module>') + '</module>'.length;
  const second = text.slice(start, end).replace('<port>COM7</port>', '<port>COM8</port>')
    .replace(/<id>\d+<\/id>/, '<id>1</id>');
  return text.slice(0, end) + second + text.slice(end);
}

// ---- page commands -----------------------------------------------------------

let nextCommand = 0;

async function pageCommand(why) {
  const id = ++nextCommand;
  ++stats.pageSent;
  const start = async () => run.page.evaluate((id) => {
    window.__soak = window.__soak || {};
    window.__soak[id] = false;
    stopDataRefresh();
    triggerOneShotCommands([{ cmd: 'v 43 00 0100\r\n', module: 'local', memoryspace: 0, page: 0x43 }],
                           function () { window.__soak[id] = true; startDataRefresh(); });
    return true;
  }, id);
  await until(start, PATIENCE, `page command ${id} started (${why})`);
  try {
    const state = await until(async () => {
      const s = await run.page.evaluate((id) => (window.__soak && id in window.__soak ? window.__soak[id] : 'gone'), id);
      return s === false ? null : s;
    }, PATIENCE, `page command ${id} answered (${why})`);
    if (state === 'gone') {
      // The page was loaded afresh meanwhile (a project opened): its own
      // one-shot sequence replaced ours.
      ++stats.pageInterrupted;
      return;
    }
    ++stats.pageAnswered;
  } catch (e) {
    failures.push(`page command ${id} (${why}) not answered: ${e.message}`);
  }
}

// ---- checks --------------------------------------------------------------------

function control(command) {
  run.sim.control(command);
}

async function connected(port) {
  // The board's last status line for this port must be 'connected'.
  await until(() => {
    const all = prog.lines.filter((l) => new RegExp(`Board status .* port=${port}$`).test(l.text));
    return all.length && /=> 'connected'/.test(all[all.length - 1].text);
  }, PATIENCE, `${port} connected`);
}

async function closeAlert(from, required = true) {
  const alert = required
    ? await prog.wait(/Alert ERROR - /, from, PATIENCE, 'the port alert')
    : prog.find(/Alert ERROR - /, from);
  if (!alert) return;
  await until(() => {
    if (!run.windows().includes('ERROR')) return true;
    if (run.closeWindow('ERROR')) ++stats.alertsClosed;
    return false;
  }, PATIENCE, 'the alert closed');
}

function check(ok, what) {
  if (!ok) failures.push(what);
}

function alive() {
  const exited = run.exited();
  if (exited) throw new Error(`the program ended: ${JSON.stringify(exited)}`);
}

function sampleMemory(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => Number((status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm')) || [])[1]);
    stats.memory.push({ t: Date.now(), rss: kb('VmRSS'), hwm: kb('VmHWM'), anon: kb('RssAnon'),
                        file: kb('RssFile'), shmem: kb('RssShmem') });
  } catch {
    // gone: alive() reports it
  }
}

// The median of the last few samples, so that one busy moment of the web
// engine does not decide the growth.
function memoryNow() {
  const last = stats.memory.slice(-5).map((m) => m.rss).sort((a, b) => a - b);
  return last[Math.floor(last.length / 2)];
}

// The heap probe's samples, { t, kb } with the arenas' bytes in use; none
// without the probe.
function heapSamples() {
  if (!heapFile || !existsSync(heapFile)) return [];
  return readFileSync(heapFile, 'utf8').trim().split('\n').filter(Boolean)
    .map((l) => l.split(' ').map(Number)).map(([t, arena]) => ({ t, kb: arena / 1024 }));
}

// What is judged: the arenas where the probe ran, else the anonymous part
// of the resident set.
function judgedMemory() {
  const heap = heapSamples();
  if (heap.length) return { what: 'heap in use', samples: heap };
  return { what: 'anonymous memory', samples: stats.memory.filter((m) => Number.isFinite(m.anon))
    .map((m) => ({ t: m.t, kb: m.anon })) };
}

function replyTimes() {
  return [sim1, sim2].filter(Boolean)
    .flatMap((lines) => lines.lines.filter((l) => /^tavik-sim: COM\d+ < .* : COMMAND/.test(l.text)).map((l) => l.t))
    .sort((a, b) => a - b);
}

// Each steady spell's growth: { start, kb, replies, rates, judged }, kb
// and replies over the whole spell (for the report), rates the growth per
// reply from each second to the next.
function steadyGrowth(samples) {
  const times = replyTimes();
  const count = (from, to) => times.filter((t) => t > from && t <= to).length;
  return stats.steady.map(({ start, end }) => {
    const floors = [];
    for (let t = start; t + STEP_MS <= end; t += STEP_MS) {
      const inStep = samples.filter((m) => m.t >= t && m.t < t + STEP_MS).map((m) => m.kb);
      if (inStep.length) floors.push({ mid: t + STEP_MS / 2, kb: Math.min(...inStep) });
    }
    const rates = [];
    for (let k = 1; k < floors.length; ++k) {
      const replies = count(floors[k - 1].mid, floors[k].mid);
      if (replies >= STEP_MIN_REPLIES) rates.push((floors[k].kb - floors[k - 1].kb) / replies);
    }
    const kb = floors.length ? floors[floors.length - 1].kb - floors[0].kb : NaN;
    const replies = floors.length ? count(floors[0].mid, floors[floors.length - 1].mid) : 0;
    return { start, kb, replies, rates, judged: start >= stats.warmT && rates.length >= 5 };
  });
}

// ---- report --------------------------------------------------------------------

// The first line of each sanitizer report in the program's output.
function sanitizerReports(output) {
  const first = /^(==\d+==ERROR: \w+Sanitizer.*|WARNING: ThreadSanitizer.*|.*: runtime error: .*)$/gm;
  return [...output.matchAll(first)].map((m) => m[1].trim());
}

function report(error) {
  const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';
  const rows = [];
  const row = (what, value) => rows.push([what, String(value)]);
  row('run', `${(stats.seconds ?? 0).toFixed(0)} s, ${stats.rounds} full rounds`);
  for (const [kind, f] of Object.entries(stats.faults)) row(`fault ${kind}`, `${f.armed} injected, ${f.struck} commands struck at the board`);
  const ms = stats.reconnects.map((r) => r.ms);
  for (const cause of ['vanish', 'project opened']) {
    const these = stats.reconnects.filter((r) => r.cause === cause).map((r) => `${r.port} ${(r.ms / 1000).toFixed(2)} s`);
    if (these.length) row(`reconnections (${cause})`, `${these.length}: ${these.join(', ')}`);
  }
  if (ms.length) row('reconnection time', `min ${(Math.min(...ms) / 1000).toFixed(2)} s, max ${(Math.max(...ms) / 1000).toFixed(2)} s`);
  row('page commands', `${stats.pageSent} sent, ${stats.pageAnswered} answered, ${stats.pageInterrupted} replaced by a page load, ` +
      `${stats.pageSent - stats.pageAnswered - stats.pageInterrupted} lost`);
  row('one-shot reads at the boards', `${stats.pageCommandsAtBoard} (retries and the pages' own included)`);
  row('projects', `${stats.projectsSaved} saved, ${stats.projectsOpened} opened; modules ${stats.modulesAdded} added, ${stats.modulesRemoved} removed`);
  row('alerts closed', stats.alertsClosed);
  const exited = run && run.exited();
  row('crashes', exited ? `program ended ${JSON.stringify(exited)}` : 'none (running and answering)');
  if (stats.memory.length) {
    const peak = Math.max(...stats.memory.map((m) => m.hwm || m.rss));
    const final = stats.memory[stats.memory.length - 1].rss;
    row('memory (native process RSS)', `peak ${mb(peak)}, final ${mb(final)}`);
    if (stats.growthBase) {
      const growth = ((stats.growthEnd - stats.growthBase) / stats.growthBase) * 100;
      stats.growth = growth;
      row('growth after warm-up', `${mb(stats.growthBase)} at ${(stats.warmAt ?? stats.seconds).toFixed(0)} s -> ` +
          `${mb(stats.growthEnd)}: ${growth.toFixed(2)} % (for information)`);
      const memory = judgedMemory();
      const spells = steadyGrowth(memory.samples);
      stats.spells = spells;
      stats.judged = memory.what;
      const rates = spells.filter((sp) => sp.judged).flatMap((sp) => sp.rates).sort((a, b) => a - b);
      const median = rates.length ? rates[Math.floor(rates.length / 2)] : NaN;
      stats.leakKbPerReply = median;
      const each = spells.map((sp) => `${sp.kb >= 0 ? '+' : ''}${sp.kb.toFixed(0)} KB/${sp.replies}` +
                                      (sp.judged ? '' : ' (not judged)')).join(', ');
      row(`${memory.what}, steady spells`, `${each || 'none'}; growth per reply, median of ${rates.length} seconds: ` +
          `${Number.isFinite(median) ? median.toFixed(3) : '-'} KB ` +
          (o.sanitized ? '(not judged: sanitizer build)' : `(limit ${LEAK_LIMIT_KB} KB)`));
      if (!o.sanitized) {
        if (!rates.length) {
          failures.push('no steady spell after warm-up in which the boards answered: memory not judged');
        } else if (median > LEAK_LIMIT_KB) {
          failures.push(`${memory.what} grew ${median.toFixed(3)} KB per reply in the steady spells after warm-up`);
        }
      }
    }
  }
  const reports = run ? sanitizerReports(run.log()) : [];
  stats.sanitizerReports = reports;
  row('sanitizer reports', reports.length ? `${reports.length}: ${reports.join(' | ')}` : 'none');
  if (reports.length) failures.push(`${reports.length} sanitizer report(s) in the program's output`);
  if (error) failures.push(error.message);
  row('result', failures.length ? 'FAILED' : 'passed');
  const width = Math.max(...rows.map((r) => r[0].length));
  const lines = ['', 'Soak report', '-'.repeat(width + 40)];
  for (const [what, value] of rows) lines.push(`${what.padEnd(width)}  ${value}`);
  for (const f of failures) lines.push(`FAILURE: ${f}`);
  console.log(lines.join('\n'));
  if (o.json) {
    writeFileSync(o.json, JSON.stringify({ ...stats, heap: heapSamples(), failures }, null, 2));
  }
}

let error = null;
try {
  await main();
} catch (e) {
  error = e;
}
clearInterval(sampler);
if ((error || failures.length) && run) {
  const tail = prog ? prog.lines.slice(-40).map((l) => l.text).join('\n') : '';
  log(`open windows: ${JSON.stringify(windows())}`);
  log(`the program's last lines:\n${tail}`);
}
report(error);
for (const fn of cleanups.reverse()) {
  try { fn(); } catch { /* already gone */ }
}
process.exit(failures.length ? 1 : 0);
