// The 517-QLM pages in the real program beside `tavik-sim --type 517`,
// paced as a real board at 115200 baud: the home page fills from the
// module's first refresh pass, a register written on the advanced page
// (its native confirmation answered from the keyboard) shows changed in the
// register browser, a renamed serial channel survives Save As, New and
// reopening the project, and the stack view tells a 517-QLM user where the
// board's pages are.
//
// Screenshots go to $TAVIK_SCREENSHOTS (default: the system's temporary
// folder). Needs TAVIK_PROGRAM and TAVIK_SIM; skipped without them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PATIENCE, programPaths, qlmProject, startProgram, until } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const HARNESS = path.join(path.dirname(new URL(import.meta.url).pathname), 'harness');
const SHOTS = process.env.TAVIK_SCREENSHOTS || tmpdir();
const OPTIONS = { skip: !PROGRAM || !SIM, timeout: 400000 };
const SIM_ARGS = ['--type', '517', '--baud', '115200'];
const PAGES = 112;

// ---- helpers -------------------------------------------------------------------

function keys(run, ...args) {
  try {
    execFileSync('/usr/bin/python3', [path.join(HARNESS, 'keys.py'), ...args], { env: run.env, stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Waits for the program's window titled `title`, focuses it and presses keys.
async function answer(run, title, ...presses) {
  await until(() => run.windows().includes(title), PATIENCE, `the window "${title}"`);
  await until(() => keys(run, 'focus', title), PATIENCE, `focus on "${title}"`);
  await new Promise((r) => setTimeout(r, 300));
  if (presses.length) keys(run, 'press', ...presses);
  await until(() => !run.windows().includes(title), PATIENCE, `"${title}" closed`);
}

// Follows a ribbon link and waits for the page it opens.
async function follow(run, id, file) {
  await run.page.evaluate(() => { window.__earlier = true; });
  await run.ribbon.evaluate((link) => document.getElementById(link).click(), id);
  await until(() => run.page.evaluate((f) => !window.__earlier && location.pathname.endsWith(f) &&
    document.body.style.visibility === 'visible', file).catch(() => false), PATIENCE, file);
  await until(() => run.ribbon.evaluate(() => document.documentElement.dataset.hostReady === 'true')
    .catch(() => false), PATIENCE, `the ribbon of ${file}`);
}

async function menu(run, id) {
  await run.ribbon.evaluate(() => {
    if (document.getElementById('settings').hidden) document.getElementById('settings-button').click();
  });
  await run.ribbon.evaluate((item) => { setTimeout(() => document.getElementById(item).click(), 0); }, id);
}

const mf00rCount = (run) => (run.sim.output().match(/ < mf00r /g) || []).length;

function cell(run, page, reg) {
  return run.page.evaluate(([p, r]) => {
    const td = document.getElementById(`qlm_${p}_${r}`);
    return td ? [td.textContent, td.className] : null;
  }, [page, reg]);
}

// ---- tests ---------------------------------------------------------------------

test('program: the 517-QLM home page fills within one refresh pass; a register written on the advanced page shows changed',
  OPTIONS, async (t) => {
    const run = await startProgram(t, { project: qlmProject(), simArgs: SIM_ARGS });
    assert.equal(await run.page.url(), 'qrc:/html/517-QLM/main-view.html');
    await until(() => run.page.evaluate(() => !!window.qtobj), PATIENCE, 'the bridge');
    // Counts, after the page has taken each register reply, the replies
    // until every grid shows its page.
    await run.page.evaluate(() => {
      window.__replies = 0;
      window.__fullAfter = null;
      window.qtobj.replyrecvd.connect((text) => {
        if (!/\r\nmf00r /.test(text)) return;
        window.__replies++;
        if (window.__fullAfter === null &&
            [...document.querySelectorAll('.qlm-grid .grid-state')].every((s) => s.textContent === '')) {
          window.__fullAfter = window.__replies;
        }
      });
    });
    await run.connect();

    // Filled by the first pass: the 112th register reply fills the last grid.
    const full = await until(() => run.page.evaluate(() => window.__fullAfter), PATIENCE, 'every grid filled');
    assert.equal(full, PAGES);
    assert.equal(await run.page.evaluate(() => document.querySelectorAll('.qlm-grid').length), PAGES);
    assert.ok(mf00rCount(run) >= PAGES);
    assert.equal(await run.page.evaluate(() => document.getElementById('qlm_identity').textContent), '517-QLM FPGA 31');
    assert.deepEqual(await cell(run, '08', '00'), ['35', ''], 'the simulator\'s identification page, as it is');
    console.error('main view:', await run.page.screenshot(path.join(SHOTS, 'tavik-qlm-main-view.png')));

    // The advanced page writes 5A to page 40, register 30, after the
    // program's own question, and reads it back.
    await follow(run, 'Nav-Engineering', 'advanced.html');
    await run.page.evaluate(() => {
      const set = (id, v) => { document.getElementById(id).value = v; };
      set('raw_page', '40'); set('raw_register', '30'); set('raw_count', '1'); set('raw_data', '5A');
      setTimeout(() => document.getElementById('raw_write').click(), 0);
    });
    await answer(run, 'WRITE REGISTERS', 'Return');
    await until(() => run.page.evaluate(() => /good|error/.test(document.getElementById('raw_message').className)),
      PATIENCE, 'the write done');
    assert.equal(await run.page.evaluate(() => document.getElementById('raw_message').textContent),
      'Wrote page 0x40, 0x30: 5A; read back the same.');
    assert.match(run.sim.output(), / < mf00w 00 00 40 30 001 5A\. : COMMAND SUCCESSFUL/);
    console.error('advanced:', await run.page.screenshot(path.join(SHOTS, 'tavik-qlm-advanced.png')));

    // Back in the browser the register shows its new value, marked.
    await follow(run, 'Nav-Stack', 'main-view.html');
    const marked = await until(async () => {
      const c = await cell(run, '40', '30');
      return c && c[0] === '5A' && c[1] === 'chg' && c;
    }, 10000, 'page 40 register 30 marked changed');
    assert.deepEqual(marked, ['5A', 'chg']);
    await run.page.evaluate(() => { document.getElementById('qlm_filter').value = '40'; });
    await run.page.evaluate(() => document.getElementById('qlm_filter').dispatchEvent(new Event('input')));
    console.error('changed:', await run.page.screenshot(path.join(SHOTS, 'tavik-qlm-changed.png')));
    // The board keeps it: the next read of the page brings the same value.
    const before = mf00rCount(run);
    await until(() => mf00rCount(run) >= before + PAGES, PATIENCE, 'a whole pass more');
    assert.deepEqual(await cell(run, '40', '30'), ['5A', '']);
    assert.deepEqual(run.page.errors, []);
  });

test('program: a renamed serial channel survives Save As, New and reopening the project', OPTIONS, async (t) => {
  const run = await startProgram(t, { project: qlmProject(), simArgs: SIM_ARGS });
  await run.connect();
  await follow(run, 'Nav-Tavik', 'names.html');
  await until(() => run.page.evaluate(() => document.getElementById('local_serial_slot1card1_serial1').value === 'SERIAL #1'),
    PATIENCE, 'the names read from the module');
  await run.page.evaluate(() => {
    const input = document.getElementById('local_serial_slot1card1_serial1');
    input.value = 'Door panel';
    input.dispatchEvent(new Event('input'));
    document.getElementById('names_save').click();
  });
  await until(() => run.page.evaluate(() => /good/.test(document.getElementById('names_message').className)),
    PATIENCE, 'the name kept');
  console.error('names:', await run.page.screenshot(path.join(SHOTS, 'tavik-qlm-names.png')));

  const file = path.join(run.home, 'qlm-site.tdp');
  await menu(run, 'Menu-SaveAs');
  await until(() => run.windows().includes('Save Project File'), PATIENCE, 'the save dialog');
  await until(() => keys(run, 'focus', 'Save Project File'), PATIENCE, 'focus on the save dialog');
  await new Promise((r) => setTimeout(r, 300));
  keys(run, 'type', file);
  keys(run, 'press', 'Return');
  await until(() => existsSync(file), PATIENCE, 'the project written');
  const text = readFileSync(file, 'utf8');
  const local = text.slice(text.indexOf('<local>'), text.indexOf('</local>'));
  assert.match(local, /<slot1card1_serial1>Door panel<\/slot1card1_serial1>/);
  assert.match(text.slice(text.indexOf('<remote>')), /<slot1card1_serial1>SERIAL #1<\/slot1card1_serial1>/);

  // A new project (one 507-KTE), then the saved one from Open Recent.
  await run.page.evaluate(() => { window.__earlier = true; });
  await menu(run, 'Menu-New');
  await until(() => run.page.evaluate(() => !window.__earlier && location.pathname.endsWith('stack-view.html'))
    .catch(() => false), PATIENCE, 'the new project\'s stack view');
  await until(() => run.ribbon.evaluate(() => document.documentElement.dataset.hostReady === 'true').catch(() => false),
    PATIENCE, 'its ribbon');
  await run.page.evaluate(() => { window.__earlier = true; });
  await run.ribbon.evaluate(() => {
    document.getElementById('settings-button').click();
    document.getElementById('Menu-Recent').click();
  });
  await until(() => run.ribbon.evaluate((f) => [...document.querySelectorAll('#recent-list .menu-item')]
    .some((a) => a.title === f), file), PATIENCE, 'the project among the recent ones');
  await run.ribbon.evaluate((f) => {
    [...document.querySelectorAll('#recent-list .menu-item')].find((a) => a.title === f).click();
  }, file);
  // The new project is not the default project the program started
  // with (the harness's file), so the program asks first: Discard.
  await answer(run, 'Save Project', 'Tab', 'space');
  await until(() => run.page.evaluate(() => !window.__earlier && location.pathname.endsWith('main-view.html') &&
    document.body.style.visibility === 'visible').catch(() => false), PATIENCE, 'the reopened 517-QLM');
  await until(() => run.ribbon.evaluate(() => document.documentElement.dataset.hostReady === 'true').catch(() => false),
    PATIENCE, 'its ribbon');
  await follow(run, 'Nav-Tavik', 'names.html');
  await until(() => run.page.evaluate(() => document.getElementById('local_serial_slot1card1_serial1').value !== ''),
    PATIENCE, 'the names of the reopened module');
  assert.equal(await run.page.evaluate(() => document.getElementById('local_serial_slot1card1_serial1').value), 'Door panel');
  assert.equal(await run.page.evaluate(() => document.getElementById('remote_serial_slot1card1_serial1').value), 'SERIAL #1');
  assert.equal(await run.page.evaluate(() => document.getElementById('local_serial_slot1card1_serial2').value), 'SERIAL #2');
});

test('program: the stack view tells a 517-QLM user where the board\'s pages are', OPTIONS, async (t) => {
  const run = await startProgram(t, { project: qlmProject(), simArgs: SIM_ARGS });
  await run.connect();
  await run.page.navigate('../507-KTE/stack-view.html');
  await until(() => run.page.evaluate(() => !document.getElementById('qlm_notice').hidden), PATIENCE, 'the notice');
  assert.equal(await run.page.evaluate(() => document.getElementById('loading_text').hidden), true);
  console.error('stack view:', await run.page.screenshot(path.join(SHOTS, 'tavik-qlm-stack-view.png')));
  await run.page.evaluate(() => { window.__earlier = true; document.getElementById('qlm_open').click(); });
  await until(() => run.page.evaluate(() => !window.__earlier && location.pathname.endsWith('main-view.html'))
    .catch(() => false), PATIENCE, 'the 517-QLM main view');
});
