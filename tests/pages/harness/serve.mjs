// What the page harnesses share: Debian's Chromium, and the working tree's
// html/ served to it under a made-up origin, as the program serves the pages
// from its resources (qrc:/html/...) with Font Awesome compiled in beside
// them from the Debian package (and uPlot from npm).

import { chromium } from 'playwright-core';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
const htmlRoot = path.join(repoRoot, 'html');
const fontAwesomeRoot = '/usr/share/fonts-font-awesome';
// uPlot as the build compiles it in (qrc:/html/uplot/), from npm.
const uplotRoot = path.join(repoRoot, 'third_party', 'web', 'node_modules', 'uplot', 'dist');

const MIME = {
    '.html': 'text/html', '.js': 'application/javascript', '.css': 'text/css',
    '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf',
};
const STUB = '<!DOCTYPE html><title>stub</title>';

export function launch() {
    return chromium.launch({ executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
        args: ['--no-sandbox', '--disable-gpu'] });
}

// The file in the tree for a request path under `mount`, or null.
function treeFile(pathname, mount) {
    if (!pathname.startsWith(mount)) return null;
    let rel;
    try {
        rel = decodeURIComponent(pathname.substring(mount.length));
    } catch {
        return null;
    }
    const [root, under] = rel.startsWith('font-awesome/')
        ? [fontAwesomeRoot, rel.substring('font-awesome/'.length)]
        : rel.startsWith('uplot/') ? [uplotRoot, rel.substring('uplot/'.length)] : [htmlRoot, rel];
    const file = path.join(root, under);
    return file.startsWith(root + path.sep) && existsSync(file) && statSync(file).isFile() ? file : null;
}

// Answers every request of `page` under `origin` from the tree, html/ mounted
// at `mount`. With a `visited` list, what the tree lacks gets a stub page and
// the documents among it are recorded there (path and query), so a test sees
// where a page went without depending on the page there; without one it
// gets a 404. Returns { keepTopOn(pathname) }: from then on the top frame's
// navigations to any other path are stubbed and recorded too, even to pages
// the tree has (its own reloads still load it).
export async function serveTree(page, { origin, mount = '/html/', visited = null }) {
    let home = null;
    await page.route(`${origin}/**`, (route) => {
        const request = route.request();
        const url = new URL(request.url());
        const stub = () => route.fulfill({ status: 200, contentType: 'text/html', body: STUB });
        if (visited && home !== null && url.pathname !== home && request.isNavigationRequest() &&
            request.frame() === page.mainFrame()) {
            visited.push(url.pathname + url.search);
            return stub();
        }
        const file = treeFile(url.pathname, mount);
        if (file) {
            return route.fulfill({ status: 200, contentType: MIME[path.extname(file)] || 'application/octet-stream',
                body: readFileSync(file) });
        }
        if (!visited) return route.fulfill({ status: 404, body: '' });
        if (request.resourceType() === 'document') visited.push(url.pathname + url.search);
        return stub();
    });
    return { keepTopOn(pathname) { home = pathname; } };
}

// A fresh context and page. errors collects the page's uncaught errors;
// TAVIK_PAGE_DEBUG echoes its console. clockAt: Playwright's controllable
// clock, installed at that time before anything loads.
export async function newPage(browser, { viewport, clockAt } = {}) {
    const context = await browser.newContext({ viewport });
    if (clockAt !== undefined) await context.clock.install({ time: clockAt });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    if (process.env.TAVIK_PAGE_DEBUG) page.on('console', (m) => console.log('page:', m.text()));
    return { context, page, errors };
}

// The runtime keeps the body hidden until the bridge is up and the page has
// drawn itself.
export async function bodyShown(page, timeout, errors = []) {
    try {
        await page.waitForFunction(() => document.body && document.body.style.visibility === 'visible', null,
            { timeout });
    } catch (e) {
        throw new Error(`${page.url()} never showed its body: ${e.message}; page errors: ${errors.join('; ') || 'none'}`);
    }
}
