import { launch, openPage, ORIGIN, loadFixture } from './stackview-harness.mjs';
const browser = await launch();
// A day of samples every 30 s, with a dip below the RX warning level and a link-down spell.
const t0 = Date.now() - 6 * 3600 * 1000;
const samples = [];
for (let t = t0; t < Date.now(); t += 30000) {
  const k = (t - t0) / 3600000;
  const rx = -5 - 3 * Math.sin(k) - (k > 4 && k < 4.3 ? 16 : 0);
  const down = k > 2 && k < 2.2;
  samples.push({ t, faults: down ? 3 : 0, v: [-3, down ? null : rx, 34.5 + k, 3.3, 6, -2.8, down ? null : -5.3, 36, 3.28, 6.4, down ? null : -2.8 - rx, 2.5] });
}
const limits = { near: { txPower: {highAlarm:2, lowAlarm:-11, highWarning:1, lowWarning:-10}, rxPower: {highAlarm:0, lowAlarm:-22, highWarning:-1, lowWarning:-20}, temperature:{highAlarm:85,lowAlarm:-40,highWarning:80,lowWarning:-35}, voltage:{highAlarm:3.6,lowAlarm:3,highWarning:3.5,lowWarning:3.1}, bias:{highAlarm:80,lowAlarm:2,highWarning:70,lowWarning:3} } };
limits.far = limits.near;
const events = [{ t: t0, kind: 'limits', text: JSON.stringify(limits) }, { t: t0 + 3.0 * 3600000, kind: 'board', text: '3' }, { t: t0 + 3.1 * 3600000, kind: 'board', text: '2' }];
const { page, errors } = await openPage(browser, { url: `${ORIGIN}/html/507-KTE/trends.html`, viewport: { width: 1280, height: 1000 },
  storage: { __fake_trend_samples: JSON.stringify(samples), __fake_trend_events: JSON.stringify(events) } });
await page.waitForTimeout(1500);
await page.click('button[data-range="0"]');
const box = await page.locator('#chart_rx .u-over').boundingBox(); await page.mouse.move(box.x + box.width * 0.72, box.y + 30);
await page.waitForTimeout(500);
await page.screenshot({ path: '/tmp/trends1.png' });
console.log('errors', errors, await page.evaluate(() => document.getElementById('trend_readout').innerText));
await browser.close();
