// The real program under Xvfb with the simulator, read through the DevTools
// protocol: the technician picks the simulator's port in the ribbon, the
// board connects, and the stack view shows exactly the cards the simulator
// was given on both sides, both links up and the losses its SFP values
// imply.
//
// Needs TAVIK_PROGRAM and TAVIK_SIM (the test command sets them); skipped
// without them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import net from 'node:net';

const PROGRAM = process.env.TAVIK_PROGRAM;
const SIM = process.env.TAVIK_SIM;
const PATIENCE = 60000;
const STACK = '1210330012103300'; // per side: MS EX, VDX, EX, -; LS DX, DX, -, -

function waitForLine(child, stream, pattern, timeout = PATIENCE) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no "${pattern}" in:\n${seen}`)), timeout);
    child[stream].on('data', (chunk) => {
      seen += chunk.toString();
      const match = seen.match(pattern);
      if (match) { clearTimeout(timer); resolve(match); }
    });
  });
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A small DevTools client for one page of the program. (Playwright's own
// connectOverCDP expects browser-context management that the web engine's
// endpoint does not offer.)
async function devtoolsPage(port, urlPart) {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
  const target = targets.find((t) => t.type === 'page' && t.url.includes(urlPart));
  if (!target) return null;
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
  let next = 0;
  const pending = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.id && pending.has(message.id)) {
      pending.get(message.id)(message);
      pending.delete(message.id);
    }
  };
  const send = (method, params = {}) => new Promise((resolve) => {
    const id = ++next;
    pending.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params }));
  });
  return {
    async evaluate(fn, arg) {
      const expression = `(${fn})(${JSON.stringify(arg ?? null)})`;
      // Bounded, so that a page that stops answering fails the wait that
      // asked rather than hanging the test.
      const reply = await Promise.race([
        send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }),
        new Promise((_, reject) => setTimeout(() => reject(new Error('no answer')), 10000)),
      ]);
      if (reply.error) throw new Error(reply.error.message);
      if (reply.result.exceptionDetails) throw new Error(JSON.stringify(reply.result.exceptionDetails));
      return reply.result.result.value;
    },
    async screenshot(file) {
      const reply = await send('Page.captureScreenshot', { format: 'png' });
      writeFileSync(file, Buffer.from(reply.result.data, 'base64'));
    },
    close() { socket.close(); },
  };
}

async function until(check, timeout = PATIENCE, what = 'condition') {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try { last = await check(); if (last) return last; } catch (e) { last = e; }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}: ${last}`);
}

test('picking the simulator\'s port in the ribbon shows the live link on the stack view', { skip: !PROGRAM || !SIM, timeout: 240000 }, async (t) => {
  const home = mkdtempSync(path.join(tmpdir(), 'tavik-cdp-'));
  const runtime = path.join(home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const env = {
    ...process.env, HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_RUNTIME_DIR: runtime, TAVIK_PORT_DIR: path.join(home, 'ports'), TAVIK_SYSTEM_PORTS: '0',
    QT_QPA_PLATFORM: 'xcb', QTWEBENGINE_DISABLE_SANDBOX: '1',
  };
  const children = [];
  let browser = null;
  t.after(async () => {
    if (browser) browser.close();
    for (const child of children.reverse()) child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  });

  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                     { env, stdio: ['ignore', 'pipe', 'ignore'] });
  children.push(xvfb);
  const [, display] = await waitForLine(xvfb, 'stdout', /(\d+)\n/);
  env.DISPLAY = ':' + display;

  const sim = spawn(SIM, ['--port', '7', '--stack', STACK, '--exit-with-parent'],
                    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(sim);
  await waitForLine(sim, 'stdout', /on COM7/);

  const debugPort = await freePort();
  const program = spawn(PROGRAM, [], {
    env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  children.push(program);
  let log = '';
  program.stderr.on('data', (chunk) => { log += chunk.toString(); });

  browser = await until(() => devtoolsPage(debugPort, 'stack-view.html'), PATIENCE, 'the stack view');
  const page = browser;
  // The ribbon is a frame of the same origin inside the page.
  const ribbon = {
    evaluate: (fn, arg) => page.evaluate(
      `function (arg) { const w = document.getElementById('headerKTE').contentWindow;
                        return w.eval('(' + ${JSON.stringify(String(fn))} + ')')(arg); }`, arg),
  };
  await until(() => ribbon.evaluate(() => !!document.getElementById('ports')), PATIENCE, 'the ribbon');

  // The fresh project's module has no port yet: pick the simulator's.
  await until(() => ribbon.evaluate(() =>
    [...document.querySelectorAll('#ports option')].some((o) => o.value === 'COM7')),
    PATIENCE, 'COM7 in the port list');
  await ribbon.evaluate(() => {
    const select = document.getElementById('ports');
    select.value = 'COM7';
    select.dispatchEvent(new Event('change'));
  });
  await until(() => log.includes("Board status 'connecting' => 'connected', port=COM7"),
              PATIENCE, 'the board to connect');

  // Exactly the cards the simulator was given, on both sides.
  const expected = ['MS1 - EX', 'MS2 - VDX', 'MS3 - EX', 'LS1 - DX', 'LS2 - DX'];
  const tiles = (side) => page.evaluate((side) => {
    const shown = [];
    for (const slot of [1, 2]) for (const card of [1, 2, 3, 4]) {
      const el = document.getElementById(`${side}_slot${slot}_card${card}`);
      if (el && el.offsetParent !== null) shown.push(el.innerText.trim().split('\n')[0]);
    }
    return shown.sort();
  }, side);
  const near = await until(async () => { const s = await tiles('local'); return s.length >= 5 && s; },
                           PATIENCE, 'the near tiles');
  assert.deepEqual(near, [...expected].sort());
  assert.deepEqual(await tiles('remote'), [...expected].sort());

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
                            PATIENCE, 'the losses');
  assert.equal(state.out, 'Link up');
  assert.equal(state.in, 'Link up');
  assert.equal(state.outLoss, '+2.30');
  assert.equal(state.inLoss, '+2.20');
  const lights = await ribbon.evaluate(() => [document.getElementById('uplinkStatus').className,
                                              document.getElementById('downlinkStatus').className]);
  assert.ok(lights.every((c) => c.includes('good')), `link lights: ${lights}`);
  await page.screenshot(path.join(tmpdir(), 'tavik-stack-view-live.png'));

});
