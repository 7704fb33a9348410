// What a reply of the 517-QLM's refresh costs the main view, in headless
// Chromium with the stand-in board of qlm-harness.mjs: passes of the 112
// whole-page reads (the first, which fills the grids; one that brings
// nothing new; one with a changed byte on every page), timed in the page,
// with the grid cells written and the writes of the register store to the
// page session counted. Prints figures; judges nothing.
//
//   node tests/pages/qlm-browser.bench.mjs [passes]

import { launch, openQlmPage, connectAndCycle } from './qlm-harness.mjs';

const passes = Number(process.argv[2]) || 20;
const browser = await launch();
try {
    const t = await openQlmPage(browser);
    const { page } = t;
    await page.evaluate(() => {
        window.__storeWrites = 0;
        const set = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) {
            if (k === 'i2c') window.__storeWrites++;
            return set.call(this, k, v);
        };
        window.__cells = 0;
        new MutationObserver((list) => { window.__cells += list.length; })
            .observe(document.getElementById('qlm_grids'), { subtree: true, characterData: true, childList: true });
    });
    await connectAndCycle(page, 0);
    // One pass run in the page, its replies back to back as an unpaced
    // board gives them; the figures once the page has drawn the result.
    const pass = (poke) => page.evaluate(async (change) => {
        if (change) {
            const b = window.__qlm.board();
            for (let p = 0x08; p <= 0x77; p++) b.regs[p][0x10] = (b.regs[p][0x10] + 1) & 0xFF;
            window.__qlm.keep(b);
        }
        const cells = window.__cells;
        const t0 = performance.now();
        window.__qlm.cycle();
        const js = performance.now() - t0;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        await new Promise((r) => setTimeout(r, 0));
        return { js, drawn: performance.now() - t0, cells: window.__cells - cells };
    }, poke);
    const row = (label, list) => {
        const avg = (k) => list.reduce((a, r) => a + r[k], 0) / list.length;
        console.log(`${label.padEnd(22)} ${(avg('js') / 112).toFixed(3)} ms/reply in script, ` +
            `${avg('drawn').toFixed(1)} ms/pass drawn, ${avg('cells').toFixed(0)} cell changes/pass`);
    };
    row('first pass (fill)', [await pass(false)]);
    const same = [];
    const changed = [];
    for (let i = 0; i < passes; i++) {
        same.push(await pass(false));
        changed.push(await pass(true));
    }
    row('pass, nothing new', same);
    row('pass, 1 byte a page', changed);
    await page.waitForTimeout(400);
    console.log(`store written to the page session ${await page.evaluate(() => window.__storeWrites)} times ` +
        `for ${(1 + 2 * passes) * 112} replies`);
    await t.context.close();
} finally {
    await browser.close();
}
