// The real program beside the simulator: the ribbon's record control starts
// a continuous log (only the save dialog, a native window, is answered
// inside the page), shows it running, stops it, and the file holds a header
// and one delta record per log page read, as many as the control counted.
// Then a log on a device that takes no data (/dev/full) stops at its first
// record with the alert. The folder openings go through the desktop's
// opener, xdg-open, whose browser fallback here only notes what it was
// given. Screenshots of the recording ribbon go to TAVIK_SHOT_DIR (default:
// the temporary folder).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { programPaths, startProgram, until, PATIENCE } from './harness/program.mjs';

const { program: PROGRAM, sim: SIM } = programPaths();
const SHOTS = process.env.TAVIK_SHOT_DIR || tmpdir();

// The continuous log's pages of memory space 0 (the runtime's table).
const LOG_PAGES = ['0x8', '0x9', '0xa', '0xd', '0xf', '0x10', '0x11', '0x18', '0x19', '0x21', '0x30', '0x31', '0x32', '0x33',
    '0x36', '0x43', '0x40', '0x41', '0x42', '0x45', '0x47', '0x48', '0x49', '0x50', '0x51', '0x59', '0x68', '0x69', '0x6a',
    '0x6b', '0x6e', '0x38', '0x39', '0x58'];

function recordState(run) {
    return run.ribbon.evaluate(() => {
        const shown = (id) => !document.getElementById(id).hidden;
        const text = (id) => document.getElementById(id).textContent;
        return {
            start: shown('Record-Start'), state: shown('Record-State'), stop: shown('Record-Stop'), folder: shown('Record-Folder'),
            text: text('Record-Elapsed') + ' \u00B7 ' + text('Record-Count') + text('Record-Unit'),
            folderTip: document.getElementById('Record-Folder').title,
        };
    });
}

async function ribbonReady(run) {
    await until(() => run.ribbon.evaluate(() => document.documentElement.dataset.hostReady === 'true'), PATIENCE, 'the ribbon');
}

// The save dialog answered in the page; what it was asked is kept there.
function answerSaveDialog(run, file) {
    return run.page.evaluate((f) => {
        qtobj.save_file_dialog = (caption, filter, dir, key, cb) => {
            sessionStorage.setItem('__asked', JSON.stringify([caption, filter, dir, key]));
            cb(f);
        };
        return true;
    }, file);
}

test('program: the ribbon records a continuous log, stops it and offers its folder', { skip: !PROGRAM || !SIM, timeout: 400000 },
    async (t) => {
        const tools = mkdtempSync(path.join(tmpdir(), 'tavik-opener-'));
        t.after(() => rmSync(tools, { recursive: true, force: true }));
        const opened = path.join(tools, 'opened');
        const opener = path.join(tools, 'opener');
        writeFileSync(opener, `#!/bin/sh\necho "$1" >> ${opened}\n`);
        chmodSync(opener, 0o755);

        const run = await startProgram(t, { simArgs: ['--baud', '115200'], env: { BROWSER: opener } });
        await run.connect();
        await until(() => run.page.evaluate(() => !document.getElementById('preload_data')), PATIENCE, 'the stack view');
        await ribbonReady(run);
        assert.deepEqual(await recordState(run), { start: true, state: false, stop: false, folder: false, text: ' \u00B7 ', folderTip: '' });

        const file = path.join(run.home, 'site-a.jsonl');
        await answerSaveDialog(run, file);
        await run.ribbon.evaluate(() => document.getElementById('Record-Start').click());
        await until(() => run.page.evaluate(() => clogRecordingActive() && document.body.style.visibility === 'visible'),
            PATIENCE, 'the page recording');
        const [caption, filter, proposed, key] = JSON.parse(await run.page.evaluate(() => sessionStorage.getItem('__asked')));
        assert.deepEqual([caption, filter, key], ['Record Continuous Log', 'Continuous Log (*.jsonl)', 'logging']);
        // The simulator's near motherboard has the serial number KTE25010042.
        assert.match(proposed, /^507-KTE-KTE25010042-\d{8}-\d{6}\.jsonl$/);

        await ribbonReady(run);
        const running = await until(async () => {
            const s = await recordState(run);
            const m = /^00:00:(\d\d) \u00B7 (\d+) records$/.exec(s.text);
            return s.state && m && Number(m[1]) >= 6 && Number(m[2]) >= 40 && s;
        }, PATIENCE, 'the log running for a while');
        assert.deepEqual([running.start, running.stop, running.folder], [false, true, false]);
        await run.page.screenshot(path.join(SHOTS, 'tavik-record-running-page.png'));
        execFileSync('import', ['-window', 'root', path.join(SHOTS, 'tavik-record-running-window.png')],
            { env: { ...process.env, DISPLAY: run.display } });

        await run.ribbon.evaluate(() => document.getElementById('Record-Stop').click());
        await until(() => run.page.evaluate(() => !clogRecordingActive() && document.body.style.visibility === 'visible'),
            PATIENCE, 'the page stopped');
        await ribbonReady(run);
        const stopped = await until(async () => { const s = await recordState(run); return s.folder && s; }, PATIENCE, 'Show folder');
        const counted = Number(/: (\d+) records in \d\d:\d\d:\d\d\. Open its folder\.$/.exec(stopped.folderTip)[1]);
        assert.equal(stopped.start, true);
        await run.page.screenshot(path.join(SHOTS, 'tavik-record-stopped-page.png'));

        // The file: a header, then deltas of log pages only, as many as counted.
        const text = readFileSync(file, 'utf8');
        assert.ok(text.endsWith('\r\n'));
        const records = text.split('\r\n').slice(0, -1).map((line) => JSON.parse(line));
        assert.equal(records.length, counted, 'records in the file as the control counted them');
        assert.equal(records[0].description, 'header');
        assert.deepEqual(records[0].state.filter((e) => e.memoryspace === 0).map((e) => e.page), LOG_PAGES);
        const deltas = records.slice(1);
        assert.ok(deltas.length >= 40 && deltas.every((r) => r.description === 'delta' && r.state.length === 1 &&
            LOG_PAGES.includes(r.state[0].page) && r.state[0].reg.length === 256), 'deltas of log pages');
        for (const r of records) assert.match(r.datetime, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/);
        // Pages the stack view does not show are read for the log too.
        assert.ok(deltas.some((r) => r.state[0].page === '0x8'), 'page 0x08 in the log');

        // The folder opened at the stop, and again from Show folder.
        await until(() => existsSync(opened), PATIENCE, 'the folder opened at the stop');
        await run.ribbon.evaluate(() => document.getElementById('Record-Folder').click());
        await until(() => readFileSync(opened, 'utf8').trim().split('\n').length === 2, PATIENCE, 'the folder opened again');
        assert.deepEqual(readFileSync(opened, 'utf8').trim().split('\n'), [`file://${run.home}`, `file://${run.home}`]);

        // No more records once stopped.
        await until(() => run.page.evaluate(() => window.i2c.local[0][0x40] !== null), PATIENCE, 'the refresh');
        assert.equal(readFileSync(file, 'utf8'), text);

        // A device that takes no data: the first record fails, the alert
        // says so, and the control shows the log stopped with no record.
        await answerSaveDialog(run, '/dev/full');
        await run.ribbon.evaluate(() => document.getElementById('Record-Start').click());
        await run.waitForLog(/Alert ERROR - The continuous log could not be written to \/dev\/full \(is the disk full\?\)\. Recording has stopped/);
        await until(() => run.dismiss('ERROR'), PATIENCE, 'the alert box');
        await until(() => run.page.evaluate(() => !clogRecordingActive() && document.body.style.visibility === 'visible'),
            PATIENCE, 'the page after the failed log');
        await ribbonReady(run);
        const failed = await until(async () => { const s = await recordState(run); return s.folder && s; }, PATIENCE, 'the stopped log');
        assert.match(failed.folderTip, /^Last log \/dev\/full: 0 records in /);
        assert.deepEqual(run.page.errors, []);
    });
