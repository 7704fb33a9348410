// Runs the benchmarks of two builds in turn (before, after, before, after
// ...) and prints their figures side by side with the targets. Started by
// scripts/bench, which builds both trees first.
//
//   node --experimental-websocket bench/compare.mjs --before DIR --after DIR
//        [--rounds N] [--seconds S] [--warmup S] [--memory-minutes M]
//        [--views stack,ktv2,motherboard] [--shots DIR]
//
// Figures only; nothing here passes or fails.

import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const HERE = path.dirname(new URL(import.meta.url).pathname);

function options(argv) {
  const o = { before: null, after: null, rounds: 1, seconds: 60, warmup: 20, memoryMinutes: 0,
              views: 'stack,ktv2,motherboard', shots: null };
  for (let i = 0; i < argv.length; ++i) {
    const next = () => argv[++i];
    const a = argv[i];
    if (a === '--before') o.before = path.resolve(next());
    else if (a === '--after') o.after = path.resolve(next());
    else if (a === '--rounds') o.rounds = Number(next());
    else if (a === '--seconds') o.seconds = Number(next());
    else if (a === '--warmup') o.warmup = Number(next());
    else if (a === '--memory-minutes') o.memoryMinutes = Number(next());
    else if (a === '--views') o.views = next();
    else if (a === '--shots') o.shots = next();
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.before || !o.after) throw new Error('--before DIR and --after DIR are needed');
  return o;
}

const o = options(process.argv.slice(2));
const builds = [{ label: 'before', dir: o.before }, { label: 'after', dir: o.after }];
const log = (text) => process.stderr.write(`bench: ${text}\n`);

// ---- the native refresh --------------------------------------------------------

// "summary paced115200 ratio=0.9917 cpu=0.0048 ..." -> { paced115200: { ratio: 0.9917, ... } }
function summaries(output) {
  const found = {};
  for (const m of output.matchAll(/^summary (\S+) (.*)$/gm)) {
    found[m[1]] = Object.fromEntries(m[2].split(' ').map((kv) => kv.split('=')).map(([k, v]) => [k, Number(v)]));
  }
  return found;
}

const refresh = { before: [], after: [] };
for (let round = 0; round < o.rounds; ++round) {
  for (const b of builds) {
    log(`bench-refresh, ${b.label}, round ${round + 1} of ${o.rounds}`);
    const run = spawnSync(path.join(b.dir, 'bench/refresh/bench-refresh'), ['2000', '--seconds', '0'],
                          { encoding: 'utf8', maxBuffer: 64 << 20 });
    if (run.status !== 0) throw new Error(`bench-refresh of ${b.label} failed:\n${run.stderr.slice(-2000)}`);
    refresh[b.label].push(summaries(run.stdout));
    if (round === 0) {
      // The detail of the first round: rates, threads, turnarounds.
      console.log(`\n== bench-refresh, ${b.label} (${b.dir})`);
      console.log(run.stdout.split('\n').filter((l) => !l.startsWith('summary')).join('\n').trim());
    }
  }
}

// ---- the whole program -----------------------------------------------------------

const json = path.join(mkdtempSync(path.join(tmpdir(), 'tavik-bench-')), 'whole.json');
const wholeArgs = [path.join(HERE, 'program/whole-program.mjs'),
  '--build', `before=${o.before}`, '--build', `after=${o.after}`,
  '--views', o.views, '--warmup', String(o.warmup), '--seconds', String(o.seconds),
  '--rounds', String(o.rounds), '--json', json];
if (o.memoryMinutes > 0) wholeArgs.push('--memory-minutes', String(o.memoryMinutes));
if (o.shots) wholeArgs.push('--shots', o.shots);
console.log('\n== whole program');
execFileSync(process.execPath, ['--experimental-websocket', ...wholeArgs], { stdio: ['ignore', 'inherit', 'inherit'] });
const whole = JSON.parse(readFileSync(json, 'utf8'));

// ---- side by side ------------------------------------------------------------------

const median = (xs) => { const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
const pick = (label, run, key) => median(refresh[label].map((r) => r[run]?.[key]));
const rows = [];
const row = (what, before, after, target, digits = 4) => rows.push([what,
  Number.isFinite(before) ? before.toFixed(digits) : 'n/a', Number.isFinite(after) ? after.toFixed(digits) : 'n/a', target]);

const VIEW_TITLES = { stack: 'stack view', ktv2: 'KTV2 main view', motherboard: 'motherboard page' };
for (const v of o.views.split(',')) {
  const cpu = (label) => median((whole.results[v]?.[label] ?? []).map((r) => r.total));
  row(`whole program CPU, ${VIEW_TITLES[v]} (cores)`, cpu('before'), cpu('after'), '< 0.05');
}
row('paced 115200: achieved / line limit', pick('before', 'paced115200', 'ratio'), pick('after', 'paced115200', 'ratio'), '>= 0.99');
row('paced 115200: turnaround median (us)', pick('before', 'paced115200', 'median_us'), pick('after', 'paced115200', 'median_us'), '', 0);
row('paced 115200: turnaround p99 (us)', pick('before', 'paced115200', 'p99_us'), pick('after', 'paced115200', 'p99_us'), '< 3000', 0);
row('paced 115200: native CPU (cores)', pick('before', 'paced115200', 'cpu'), pick('after', 'paced115200', 'cpu'), '< 0.02');
row('paced 921600: achieved / line limit', pick('before', 'paced921600', 'ratio'), pick('after', 'paced921600', 'ratio'), '>= 0.99');
row('paced 921600: turnaround median (us)', pick('before', 'paced921600', 'median_us'), pick('after', 'paced921600', 'median_us'), '', 0);
row('paced 921600: turnaround p99 (us)', pick('before', 'paced921600', 'p99_us'), pick('after', 'paced921600', 'p99_us'), '< 3000', 0);
row('pacing off: program / simplest loop', pick('before', 'unpaced', 'ratio'), pick('after', 'unpaced', 'ratio'), 'information', 3);
if (whole.results.stack) {
  const rss = (label) => whole.results.stack[label][0].memory.rssKb / 1024;
  row(`process tree RSS after ${o.warmup + o.seconds} s, stack view (MB)`, rss('before'), rss('after'), '', 1);
}
if (whole.memory?.after) {
  const growth = (label) => { const m = whole.memory[label]; return (m.end.rssKb - m.warm.rssKb) / m.warm.rssKb * 100; };
  const endRss = (label) => whole.memory[label].end.rssKb / 1024;
  row(`process tree RSS after ${o.memoryMinutes} min, stack view (MB)`, endRss('before'), endRss('after'), '', 1);
  row(`RSS growth after warm-up over ${o.memoryMinutes} min (%)`, growth('before'), growth('after'), '< 2', 2);
} else {
  rows.push(['RSS growth after warm-up (%)', '-', '-', 'run scripts/bench --long (10 min)']);
}

const widths = [0, 1, 2, 3].map((i) => Math.max(...rows.map((r) => r[i].length), ['', 'before', 'after', 'target'][i].length));
const line = (r) => `  ${r[0].padEnd(widths[0])}  ${r[1].padStart(widths[1])}  ${r[2].padStart(widths[2])}  ${r[3]}`;
console.log(`\n== side by side (before: ${o.before}, after: ${o.after}` +
            `${o.rounds > 1 ? `; medians of ${o.rounds} rounds` : ''})`);
console.log(line(['', 'before', 'after', 'target']));
for (const r of rows) console.log(line(r));
