// What the whole program costs while a technician looks at a page: the real
// program under Xvfb beside a simulated board paced at 115200 baud, its
// CPU over a measured window (every thread of the program and of every web
// engine process it started), thread by thread, and the resident memory of
// that process tree.
//
//   node --experimental-websocket bench/program/whole-program.mjs
//        --build LABEL=DIR [--build LABEL=DIR ...]   build trees to compare
//        [--env LABEL:NAME=VALUE ...]   environment of one build's program
//        [--views stack,ktv2,motherboard] [--warmup S] [--seconds S]
//        [--rounds N] [--memory-minutes M] [--shots DIR] [--json FILE]
//
// Every view is measured for every build in turn (A, B, A, B ...), so that a
// busy moment of the machine falls on both alike; with --rounds N each
// figure is the median of N windows. --memory-minutes M adds a run of M
// minutes on the stack view per build (again interleaved... one after the
// other, as two programs side by side would share the cores) and prints the
// tree's memory after the warm-up and at the end. --shots saves a screenshot
// of the X screen for each build and view, to compare how they render.
//
// Figures only; nothing here passes or fails.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startProgram, until } from '../../tests/pages/harness/program.mjs';
import { treeCost, treeSnapshot } from './procstat.mjs';

const STACK = '1210330012103300';
const VIEWS = {
  stack: { title: '507-KTE stack view', address: null, stack: STACK, sim: [] },
  ktv2: { title: '507-KTV2 main view', address: 'qrc:/html/507-KTV2/main-view.html', sim: ['--type', 'ktv2'] },
  motherboard: { title: '507-KTE motherboard page', address: 'qrc:/html/507-KTE/motherboard.html', stack: STACK, sim: [] },
};
const CPU_TARGET = 0.05;
const GROWTH_TARGET = 2;

// ---- command line ------------------------------------------------------------

function options(argv) {
  const o = { builds: [], env: {}, views: ['stack', 'ktv2', 'motherboard'], warmup: 20, seconds: 60, rounds: 1,
              memoryMinutes: 0, shots: null, json: null };
  for (let i = 0; i < argv.length; ++i) {
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    const a = argv[i];
    if (a === '--build') {
      const [label, dir] = next().split(/=(.*)/s);
      o.builds.push({ label, dir: path.resolve(dir) });
    } else if (a === '--env') {
      const m = next().match(/^([^:]+):([^=]+)=(.*)$/s);
      if (!m) throw new Error('--env takes LABEL:NAME=VALUE');
      (o.env[m[1]] ??= {})[m[2]] = m[3];
    } else if (a === '--views') o.views = next().split(',');
    else if (a === '--warmup') o.warmup = Number(next());
    else if (a === '--seconds') o.seconds = Number(next());
    else if (a === '--rounds') o.rounds = Number(next());
    else if (a === '--memory-minutes') o.memoryMinutes = Number(next());
    else if (a === '--shots') o.shots = next();
    else if (a === '--json') o.json = next();
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.builds.length) throw new Error('name at least one --build LABEL=DIR');
  for (const b of o.builds) {
    b.program = path.join(b.dir, 'src/app/tavik-diagnostics');
    b.sim = path.join(b.dir, 'tools/tavik-sim/tavik-sim');
    for (const f of [b.program, b.sim]) if (!existsSync(f)) throw new Error(`no ${f}`);
  }
  for (const v of o.views) if (!VIEWS[v]) throw new Error(`unknown view ${v}`);
  return o;
}

// ---- one program -------------------------------------------------------------

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The program of one build, showing one view beside its board, until
// stop() is called.
async function launch(build, view, env) {
  process.env.TAVIK_PROGRAM = build.program;
  process.env.TAVIK_SIM = build.sim;
  const cleanups = [];
  const t = { after: (fn) => cleanups.push(fn) };
  const stop = () => { for (const fn of cleanups.reverse()) { try { fn(); } catch { /* gone */ } } };
  try {
    const run = await startProgram(t, { stack: view.stack, simArgs: ['--baud', '115200', ...view.sim], env });
    await run.connect();
    if (view.address) {
      await run.page.navigate(view.address);
      run.page.errors.length = 0;
    }
    return { run, stop };
  } catch (e) {
    stop();
    throw e;
  }
}

// Commands the board answered so far (its --verbose log has one line each).
function commandsAnswered(run) {
  return (run.sim.output().match(/^tavik-sim: COM\d+ < .* : COMMAND/gm) || []).length;
}

async function measureCpu(build, viewName, o, shotName) {
  const view = VIEWS[viewName];
  const { run, stop } = await launch(build, view, o.env[build.label]);
  try {
    await sleep(o.warmup * 1000);
    const c0 = commandsAnswered(run);
    const before = treeSnapshot(run.processes.program.pid);
    await sleep(o.seconds * 1000);
    const after = treeSnapshot(run.processes.program.pid);
    const cost = treeCost(before, after);
    cost.repliesPerSecond = (commandsAnswered(run) - c0) / cost.seconds;
    cost.memory = after.memory;
    cost.errors = run.page.errors.slice();
    if (o.shots && shotName) {
      mkdirSync(o.shots, { recursive: true });
      const file = path.join(o.shots, `${shotName}.png`);
      execFileSync('import', ['-display', run.display, '-window', 'root', file], { stdio: 'ignore' });
      cost.shot = file;
    }
    if (run.exited()) throw new Error(`the program ended: ${JSON.stringify(run.exited())}`);
    return cost;
  } finally {
    stop();
  }
}

// The median of the last few samples, so that one busy moment does not
// decide the figure.
function settled(samples) {
  const last = samples.slice(-5).map((s) => s.rssKb).sort((a, b) => a - b);
  const pss = samples.slice(-5).map((s) => s.pssKb).sort((a, b) => a - b);
  return { rssKb: last[Math.floor(last.length / 2)], pssKb: pss[Math.floor(pss.length / 2)] };
}

async function measureMemory(build, o) {
  const { run, stop } = await launch(build, VIEWS.stack, o.env[build.label]);
  try {
    const pid = run.processes.program.pid;
    const samples = [];
    const sample = () => samples.push(treeSnapshot(pid).memory);
    const started = Date.now();
    const warm = 60 * 1000;  // the web engine's caches fill in the first minute
    const end = started + o.memoryMinutes * 60 * 1000;
    let warmAt = null;
    while (Date.now() < end) {
      sample();
      if (warmAt === null && Date.now() - started >= warm) warmAt = settled(samples);
      await sleep(2000);
      if (run.exited()) throw new Error(`the program ended: ${JSON.stringify(run.exited())}`);
    }
    sample();
    return { warm: warmAt ?? settled(samples.slice(0, 5)), end: settled(samples), minutes: o.memoryMinutes,
             peakRssKb: Math.max(...samples.map((s) => s.rssKb)) };
  } finally {
    stop();
  }
}

// ---- report --------------------------------------------------------------------

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const f3 = (x) => x.toFixed(3);
const f4 = (x) => x.toFixed(4);
const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';

function printBreakdown(label, cost) {
  console.log(`  ${label}: ${f4(cost.total)} of a core, ${cost.repliesPerSecond.toFixed(1)} replies/s` +
              (cost.ended ? ` (${cost.ended} threads ended during the window, not counted)` : ''));
  for (const p of cost.processes) {
    if (p.share < 0.0005) continue;
    const threads = p.threads.filter((t) => t.share >= 0.0005).map((t) => `${t.name} ${f4(t.share)}`).join(', ');
    console.log(`    ${p.name.padEnd(42)} ${f4(p.share)}   ${threads}`);
  }
  if (cost.errors.length) console.log(`    page errors: ${cost.errors.join(' | ')}`);
}

async function main() {
  const o = options(process.argv.slice(2));
  const results = {};
  console.log(`Whole program beside a board paced at 115200 baud: warm-up ${o.warmup} s, CPU over ${o.seconds} s` +
              `${o.rounds > 1 ? `, median of ${o.rounds} windows` : ''}; builds measured in turn`);
  for (const v of o.views) {
    results[v] = {};
    for (let round = 0; round < o.rounds; ++round) {
      for (const b of o.builds) {
        process.stderr.write(`whole-program: ${VIEWS[v].title}, ${b.label}, window ${round + 1}\n`);
        const cost = await measureCpu(b, v, o, round === 0 ? `${v}-${b.label}` : null);
        (results[v][b.label] ??= []).push(cost);
      }
    }
    console.log(`\n${VIEWS[v].title} (target below ${CPU_TARGET} of a core):`);
    for (const b of o.builds) {
      const runs = results[v][b.label];
      const pick = runs.find((r) => r.total === median(runs.map((x) => x.total)));
      printBreakdown(b.label, pick);
    }
  }
  console.log('\nWhole-program CPU, share of one core (median):');
  console.log(`  ${'view'.padEnd(28)}${o.builds.map((b) => b.label.padStart(12)).join('')}${'target'.padStart(10)}`);
  for (const v of o.views) {
    const cells = o.builds.map((b) => f4(median(results[v][b.label].map((r) => r.total))).padStart(12));
    console.log(`  ${VIEWS[v].title.padEnd(28)}${cells.join('')}${('< ' + CPU_TARGET).padStart(10)}`);
  }
  const memory = {};
  if (o.views.includes('stack')) {
    console.log(`\nMemory of the process tree on the stack view after a ${o.warmup + o.seconds} s run ` +
                '(short; --memory-minutes 10 for the long run):');
    for (const b of o.builds) {
      const m = results.stack[b.label][0].memory;
      console.log(`  ${b.label.padEnd(12)} RSS ${mb(m.rssKb)} (PSS ${mb(m.pssKb)}) in ${m.processes} processes`);
    }
  }
  if (o.memoryMinutes > 0) {
    console.log(`\nMemory over ${o.memoryMinutes} minutes on the stack view (warm after the first minute; ` +
                `target: growth below ${GROWTH_TARGET} %):`);
    for (const b of o.builds) {
      process.stderr.write(`whole-program: memory run, ${b.label}\n`);
      const m = await measureMemory(b, o);
      memory[b.label] = m;
      const growth = (m.end.rssKb - m.warm.rssKb) / m.warm.rssKb * 100;
      const pssGrowth = (m.end.pssKb - m.warm.pssKb) / m.warm.pssKb * 100;
      console.log(`  ${b.label.padEnd(12)} RSS warm ${mb(m.warm.rssKb)} -> after ${m.minutes} min ${mb(m.end.rssKb)}: ` +
                  `${growth >= 0 ? '+' : ''}${growth.toFixed(2)} %  (PSS ${mb(m.warm.pssKb)} -> ${mb(m.end.pssKb)}: ` +
                  `${pssGrowth >= 0 ? '+' : ''}${pssGrowth.toFixed(2)} %; peak RSS ${mb(m.peakRssKb)})`);
    }
  }
  if (o.json) writeFileSync(o.json, JSON.stringify({ results, memory }, null, 2));
}

await main();
