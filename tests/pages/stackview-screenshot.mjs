// Developer aid: renders the stack view from a fixture to PNG files.
// node stackview-screenshot.mjs [fixture] [output-folder]
import { launch, openPage, connectAndRefresh } from './stackview-harness.mjs';

const fixture = process.argv[2] || 'stackview-full.json';
const out = process.argv[3] || '/tmp';
const browser = await launch();
try {
    for (const [w, h] of [[1024, 768], [1920, 1080]]) {
        const { page, context } = await openPage(browser, { fixture, viewport: { width: w, height: h } });
        await connectAndRefresh(page, 1);
        await page.evaluate(() => window.__tavik.emit('ports_updated', JSON.stringify({ ports: ['<None>', 'COM3'], selected: 'COM3' })));
        await page.evaluate(() => window.__tavik.emit('port_status', 1, 'COM3'));
        const file = `${out}/stackview-${w}x${h}.png`;
        await page.screenshot({ path: file });
        console.log(file);
        await context.close();
    }
} finally {
    await browser.close();
}
