// The real program under Xvfb beside the board simulator, read and driven
// through the web engine's DevTools endpoint.
//
//   import { programPaths, startProgram } from './harness/program.mjs';
//   const { program: PROGRAM, sim: SIM } = programPaths();   // null when not built
//   test('...', { skip: !PROGRAM || !SIM, timeout: 240000 }, async (t) => {
//     const run = await startProgram(t, { stack: '1210330012103300' });
//     await run.connect();                      // picks COM7 in the ribbon
//     const page = run.page;                    // the stack view (main frame)
//     await page.evaluate(() => document.title);
//     await run.ribbon.evaluate(() => document.getElementById('ports').value);
//     await page.navigate('motherboard.html');  // relative to the page shown
//     run.sim.control('silent on');             // the simulator's control FIFO
//     await run.waitForLog(/Board status .* => 'connected'/);
//     run.windows();                            // X window titles (message boxes)
//     run.closeWindow('ERROR');                 // as a window manager's close button
//     await run.dismiss('ERROR');               // the same, until it has closed
//   });
//
// Everything started is killed and its private home removed when the test
// ends. The program gets a private HOME, configuration, runtime and port
// folder, so it starts with a fresh project whose module has no port yet.
//
// Options of startProgram: home (that of an earlier, stopped run), stack
// (simulator stack text), simArgs (more
// simulator options, e.g. ['--type', 'ktv2']), port (COM number, default
// 7), programArgs, env (added to the program's environment), screen
// ('1280x1024x24'), wrapper (a command the program runs under, e.g.
// ['setpriv', ...]), project (the text of the project the program opens at
// start, in place of a fresh one: see qlmProject).
//
// Playwright's connectOverCDP is not used: it expects browser-context
// management that the web engine's endpoint does not offer, so this is a
// small client of its own over the WebSocket that Node has built in (run
// node with --experimental-websocket).

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync, openSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import net from 'node:net';

export const PATIENCE = 60000;
const HARNESS = path.dirname(new URL(import.meta.url).pathname);

export function programPaths() {
  const program = process.env.TAVIK_PROGRAM;
  const sim = process.env.TAVIK_SIM;
  return {
    program: program && existsSync(program) ? program : null,
    sim: sim && existsSync(sim) ? sim : null,
  };
}

export async function until(check, timeout = PATIENCE, what = 'condition') {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}: ${last}`);
}

function waitForText(stream, pattern, timeout = PATIENCE) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no "${pattern}" in:\n${seen}`)), timeout);
    const onData = (chunk) => {
      seen += chunk.toString();
      const match = seen.match(pattern);
      if (match) {
        clearTimeout(timer);
        stream.off('data', onData);
        resolve(match);
      }
    };
    stream.on('data', onData);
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

// One DevTools session on one page target. Script and console errors of
// the page (its frames included) are collected in `errors`.
async function attach(debugPort, urlPart) {
  const targets = await (await fetch(`http://127.0.0.1:${debugPort}/json`)).json();
  const target = targets.find((t) => t.type === 'page' && t.url.includes(urlPart));
  if (!target) return null;
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  let next = 0;
  const pending = new Map();
  const listeners = new Set();
  const errors = [];
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.id && pending.has(message.id)) {
      pending.get(message.id)(message);
      pending.delete(message.id);
      return;
    }
    if (message.method === 'Runtime.exceptionThrown') {
      const d = message.params.exceptionDetails;
      errors.push(`${d.url || ''}:${d.lineNumber}: ${d.exception ? d.exception.description : d.text}`);
    } else if (message.method === 'Runtime.consoleAPICalled' && message.params.type === 'error') {
      errors.push(message.params.args.map((a) => a.value ?? a.description).join(' '));
    } else if (message.method === 'Log.entryAdded' && message.params.entry.level === 'error') {
      errors.push(`${message.params.entry.url || ''}: ${message.params.entry.text}`);
    }
    for (const listener of listeners) listener(message);
  };
  const send = (method, params = {}) => {
    const id = ++next;
    const answer = new Promise((resolve) => pending.set(id, resolve));
    socket.send(JSON.stringify({ id, method, params }));
    // Bounded, so that a page that stops answering fails the call that
    // asked rather than hanging the test.
    return Promise.race([
      answer,
      new Promise((_, reject) => setTimeout(() => reject(new Error(`no answer to ${method}`)), 15000)),
    ]);
  };
  await send('Runtime.enable');
  await send('Log.enable');
  await send('Page.enable');

  const page = {
    errors,
    // A raw DevTools call, for what the helpers below do not cover.
    send,
    // Runs fn(arg) in the page's main frame and returns its value.
    async evaluate(fn, arg) {
      const expression = `(${fn})(${JSON.stringify(arg ?? null)})`;
      const reply = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
      if (reply.error) throw new Error(reply.error.message);
      if (reply.result.exceptionDetails) {
        const d = reply.result.exceptionDetails;
        throw new Error(d.exception ? d.exception.description : d.text);
      }
      return reply.result.result.value;
    },
    // Runs fn(arg) inside the same-origin frame with the given element id.
    frame(id) {
      return {
        evaluate: (fn, arg) => page.evaluate(
          `function (arg) { const w = document.getElementById(${JSON.stringify(id)}).contentWindow;
                            return w.eval('(' + ${JSON.stringify(String(fn))} + ')')(arg); }`, arg),
      };
    },
    // Loads an address relative to the page shown and waits for its load.
    async navigate(address) {
      const url = await page.evaluate((a) => new URL(a, location.href).href, address);
      const loaded = new Promise((resolve) => {
        const listener = (m) => {
          if (m.method === 'Page.loadEventFired') {
            listeners.delete(listener);
            resolve();
          }
        };
        listeners.add(listener);
      });
      await send('Page.navigate', { url });
      await Promise.race([loaded, new Promise((r) => setTimeout(r, PATIENCE))]);
      return url;
    },
    async url() {
      return page.evaluate(() => location.href);
    },
    async screenshot(file) {
      const reply = await send('Page.captureScreenshot', { format: 'png' });
      writeFileSync(file, Buffer.from(reply.result.data, 'base64'));
      return file;
    },
    close() {
      socket.close();
    },
  };
  return page;
}

// A project of one 517-QLM module without a port, as the program writes one.
export function qlmProject() {
  return '<?xml version="1.0" encoding="utf-8"?>\n<project>\n    <modules>\n        <module>\n' +
    '            <type>3</type>\n            <id>0</id>\n            <settings>\n' +
    '                <port>&lt;None&gt;</port>\n                <baudrate>115200</baudrate>\n' +
    '            </settings>\n        </module>\n    </modules>\n</project>\n';
}

export async function startProgram(t, options = {}) {
  const { program: PROGRAM, sim: SIM } = programPaths();
  if (!PROGRAM || !SIM) throw new Error('TAVIK_PROGRAM and TAVIK_SIM must name the built program and simulator');
  const comPort = options.port ?? 7;
  // options.home: the home of an earlier run, to start the program again
  // with its settings and projects (that run must have stopped).
  const home = options.home ?? mkdtempSync(path.join(tmpdir(), 'tavik-cdp-'));
  const runtime = path.join(home, 'run');
  mkdirSync(runtime, { mode: 0o700, recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_RUNTIME_DIR: runtime,
    TAVIK_PORT_DIR: path.join(home, 'ports'),
    TAVIK_SYSTEM_PORTS: '0',
    QT_QPA_PLATFORM: 'xcb',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
  };
  if (options.project !== undefined) {
    // The default project, which a program without a last project opens.
    const data = path.join(env.XDG_DATA_HOME, 'Tavik Technologies', 'Tavik Diagnostics');
    mkdirSync(data, { recursive: true });
    writeFileSync(path.join(data, 'default.tdp'), options.project);
  }
  const children = [];
  const sessions = [];
  const stop = () => {
    for (const s of sessions.splice(0)) s.close();
    for (const child of children.splice(0).reverse()) child.kill('SIGKILL');
  };
  t.after(() => {
    stop();
    rmSync(home, { recursive: true, force: true });
  });

  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', options.screen ?? '1280x1024x24', '-nolisten', 'tcp'],
                     { env, stdio: ['ignore', 'pipe', 'ignore'] });
  children.push(xvfb);
  const [, display] = await waitForText(xvfb.stdout, /(\d+)\n/);
  env.DISPLAY = ':' + display;

  const control = path.join(home, 'sim-control');
  const simArgs = ['--port', String(comPort), '--control', control, '--exit-with-parent', '--verbose'];
  if (options.stack) simArgs.push('--stack', options.stack);
  simArgs.push(...(options.simArgs ?? []));
  const sim = spawn(SIM, simArgs, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(sim);
  let simOutput = '';
  sim.stdout.on('data', (c) => { simOutput += c.toString(); });
  sim.stderr.on('data', (c) => { simOutput += c.toString(); });
  await until(() => simOutput.includes(`on COM${comPort}`), PATIENCE, 'the simulator');

  const debugPort = await freePort();
  const wrapper = options.wrapper ?? [];
  const program = spawn(wrapper.length ? wrapper[0] : PROGRAM,
                        [...wrapper.slice(1), ...(wrapper.length ? [PROGRAM] : []), ...(options.programArgs ?? [])], {
    env: { ...env, ...(options.env ?? {}), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  children.push(program);
  let log = '';
  program.stderr.on('data', (chunk) => { log += chunk.toString(); });
  let exited = null;
  program.on('exit', (code, signal) => { exited = { code, signal }; });

  const run = {
    home,
    // Ends the simulator, the display and what is left of the program (close
    // the program's window first for an orderly end); the home stays.
    stop,
    env,
    display: env.DISPLAY,
    // The child processes, for a caller that timestamps their output or
    // reads their /proc entries (the soak test).
    processes: { program, sim },
    comPort,
    log: () => log,
    exited: () => exited,
    waitForLog: (pattern, timeout = PATIENCE) =>
      until(() => log.match(pattern), timeout, `"${pattern}" in the program's log`),
    sim: {
      output: () => simOutput,
      // One command for the simulator's control FIFO (see tavik-sim --help).
      control(command) {
        const fd = openSync(control, 'w');
        writeSync(fd, command + '\n');
        closeSync(fd);
      },
    },
    // A DevTools session on the page whose address contains urlPart.
    async attach(urlPart) {
      const page = await until(() => attach(debugPort, urlPart), PATIENCE, `a page at ${urlPart}`);
      sessions.push(page);
      return page;
    },
    // The titles of the program's top-level X windows, message boxes
    // included.
    windows() {
      const tree = execFileSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8' });
      return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
    },
    // Closes the program's top-level windows with this title (a message
    // box, say) as a window manager would; true when one was there.
    closeWindow(title) {
      try {
        // Debian's interpreter, which has python3-xlib.
        execFileSync('/usr/bin/python3', [path.join(HARNESS, 'keys.py'), 'close', title], { env, stdio: 'ignore' });
        return true;
      } catch {
        return false;
      }
    },
    // Closes the windows with this title and waits until none is left. A box
    // that has only just appeared sometimes lets the first close pass (seen
    // on a busy machine), so the close is sent again, as a technician would
    // click again. True when there was one.
    async dismiss(title) {
      const end = Date.now() + PATIENCE;
      let closed = false;
      while (run.closeWindow(title)) {
        closed = true;
        if (Date.now() > end) throw new Error(`the "${title}" window does not close`);
        await new Promise((r) => setTimeout(r, 1000));
      }
      return closed;
    },
    // Picks the simulator's port in the ribbon and waits for the board.
    async connect() {
      await until(() => run.ribbon.evaluate((port) => {
        const select = document.getElementById('ports');
        if (!select || ![...select.options].some((o) => o.value === port)) return false;
        select.value = port;
        select.dispatchEvent(new Event('change'));
        return true;
      }, `COM${comPort}`), PATIENCE, `COM${comPort} in the ribbon's port list`);
      await run.waitForLog(new RegExp(`Board status '\\w+' => 'connected', port=COM${comPort}`));
    },
  };
  run.page = await run.attach('.html');
  run.ribbon = run.page.frame('headerKTE');
  await until(() => run.ribbon.evaluate(() => !!document.getElementById('ports')), PATIENCE, 'the ribbon');
  return run;
}

// A page by its address, followed across renderers: the engine sometimes
// moves a page that has just loaded into another renderer, and the session
// on the old one then stops answering. Only then is a new session opened (a
// second session on a live page would never be answered).
export function livePage(run, session, urlPart) {
  let current = session;
  const evaluate = async (fn, arg) => {
    try {
      return await current.evaluate(fn, arg);
    } catch (e) {
      if (!/no answer/.test(e.message)) throw e;
      current = await run.attach(urlPart);
      return current.evaluate(fn, arg);
    }
  };
  return {
    evaluate,
    screenshot: (file) => current.screenshot(file),
    navigate: (address) => current.navigate(address),
    get errors() { return current.errors; },
    // Waits until the page shown is the one wanted.
    async arrive() {
      await until(async () => {
        const href = await evaluate(() => document.readyState === 'complete' && location.href);
        return href && href.includes(urlPart);
      }, undefined, `the page at ${urlPart}`);
      return this;
    },
  };
}
