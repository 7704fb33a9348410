// What a process tree costs, from /proc: the run time of every thread of
// a process and of all its descendants (the web engine's zygote, renderer
// and GPU processes), and their resident memory.
//
//   const before = treeSnapshot(pid);
//   ... wait ...
//   const cost = treeCost(before, treeSnapshot(pid), seconds);
//
// Run time comes from /proc/<pid>/task/<tid>/schedstat (nanoseconds on a
// CPU), which is exact where utime/stime are counted in clock ticks.

import { readFileSync, readdirSync } from 'node:fs';

function read(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return null;  // gone meanwhile
  }
}

// The name of a process or thread is its comm (15 characters at most).
function comm(dir) {
  const text = read(`${dir}/comm`);
  return text === null ? null : text.trim();
}

// The parent of every process on the machine.
function parents() {
  const map = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = read(`/proc/${entry}/stat`);
    if (!stat) continue;
    // The comm in field 2 may hold blanks and parentheses: fields after
    // the last ')' are plain.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    map.set(Number(entry), Number(fields[1]));
  }
  return map;
}

// The process and every descendant still running.
export function processTree(root) {
  const parentOf = parents();
  const tree = [root];
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parentOf) {
      if (tree.includes(ppid) && !tree.includes(pid)) {
        tree.push(pid);
        grew = true;
      }
    }
  }
  return tree.filter((pid) => read(`/proc/${pid}/stat`) !== null);
}

// The web engine's helper processes all run the same program; their role
// is in the command line (--type=renderer, --type=gpu-process, ...).
function processName(pid) {
  const cmdline = read(`/proc/${pid}/cmdline`);
  const name = comm(`/proc/${pid}`) || String(pid);
  if (!cmdline) return name;
  const type = cmdline.split('\0').find((a) => a.startsWith('--type='));
  if (!type) return name;
  const utility = cmdline.split('\0').find((a) => a.startsWith('--utility-sub-type='));
  return `${name} ${type.slice(7)}${utility ? ' ' + utility.split('=')[1].split('.').pop() : ''}`;
}

// Numbered threads of one pool (llvmpipe-0, llvmpipe-1, ...) are shown
// as one line.
function threadGroup(name) {
  return name.replace(/[-:]?\d+$/, '');
}

export function treeSnapshot(root) {
  const threads = new Map();  // "pid/tid" -> { process, thread, ns }
  const memory = { rssKb: 0, pssKb: 0, processes: 0 };
  for (const pid of processTree(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const found = [];
    for (const tid of tids) {
      const sched = read(`/proc/${pid}/task/${tid}/schedstat`);
      const name = comm(`/proc/${pid}/task/${tid}`);
      if (!sched || name === null) continue;
      found.push({ tid, thread: threadGroup(name), ns: Number(sched.split(' ')[0]) });
    }
    // A renderer is forked from the zygote and keeps its command line; its
    // compositor thread tells it apart.
    const renderer = pid !== root && found.some((t) => t.thread === 'Compositor');
    const pname = `${renderer ? 'web engine renderer' : processName(pid)} [${pid}]`;
    for (const t of found) threads.set(`${pid}/${t.tid}`, { process: pname, thread: t.thread, ns: t.ns });
    const status = read(`/proc/${pid}/status`);
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    if (status) {
      memory.rssKb += Number((status.match(/^VmRSS:\s+(\d+)/m) || [0, 0])[1]);
      memory.processes += 1;
    }
    // Proportional: pages shared between the web engine's processes are
    // counted once in all, not once per process.
    if (rollup) memory.pssKb += Number((rollup.match(/^Pss:\s+(\d+)/m) || [0, 0])[1]);
  }
  return { at: process.hrtime.bigint(), threads, memory };
}

// CPU over the interval between two snapshots, as shares of one core:
// { seconds, total, processes: [{ name, share, threads: [{ name, share }] }] }.
// A thread that started in between counts from zero; one that ended in
// between is lost (its time is no longer in /proc), which the caller may
// state.
export function treeCost(before, after) {
  const seconds = Number(after.at - before.at) / 1e9;
  const byProcess = new Map();
  let total = 0;
  let ended = 0;
  for (const [key, t] of after.threads) {
    const ns = t.ns - (before.threads.get(key)?.ns ?? 0);
    const share = ns / 1e9 / seconds;
    total += share;
    const p = byProcess.get(t.process) ?? { name: t.process, share: 0, threads: new Map() };
    p.share += share;
    p.threads.set(t.thread, (p.threads.get(t.thread) ?? 0) + share);
    byProcess.set(t.process, p);
  }
  for (const key of before.threads.keys()) if (!after.threads.has(key)) ++ended;
  const processes = [...byProcess.values()]
    .map((p) => ({ name: p.name, share: p.share,
                   threads: [...p.threads].map(([name, share]) => ({ name, share })).sort((a, b) => b.share - a.share) }))
    .sort((a, b) => b.share - a.share);
  return { seconds, total, processes, ended };
}
