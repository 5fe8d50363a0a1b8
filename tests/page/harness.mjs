// Shared by the page test files: serves ui/ from 127.0.0.1 with the launcher's
// content-security policy, starts headless Chromium and runs a list of named tests.
// Exits 77 (skipped) when Chromium is not installed.

import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const CHROMIUM = '/usr/bin/chromium';
const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(process.env.QVL_UI_DIR || join(here, '../../ui'));

if (!existsSync(CHROMIUM)) {
  console.log(`SKIP: ${CHROMIUM} is not installed`);
  process.exit(77);
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (err) {
  console.error('playwright-core is missing: run scripts/setup (npm ci in tests/page)');
  process.exit(1);
}

// --- The local origin ------------------------------------------------------------------

const POLICY = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "script-src 'self'",
  'connect-src ipc: http://ipc.localhost',
  "frame-src 'none'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
];

// Same rule as the packer: SHA-256 over the script with CR LF folded to LF.
function scriptHash(bytes) {
  const lf = bytes.toString('latin1').replace(/\r\n/g, '\n');
  return `'sha256-${createHash('sha256').update(Buffer.from(lf, 'latin1')).digest('base64')}'`;
}

const files = {
  '/index.html': 'text/html',
  '/app.js': 'text/javascript',
  '/style.css': 'text/css',
  '/logo.png': 'image/png',
};
const appJs = readFileSync(join(uiDir, 'app.js'));
const pagePolicy = POLICY.map((d) =>
  d.startsWith('script-src ') ? `${d} ${scriptHash(appJs)}` : d,
).join('; ');

const server = createServer((req, res) => {
  let path = new URL(req.url, 'http://127.0.0.1').pathname;
  if (path === '/') path = '/index.html';
  const known = Object.hasOwn(files, path);
  const key = known ? path : '/index.html';
  const headers = { 'Content-Type': files[key], 'Cache-Control': 'no-store' };
  if (key.endsWith('.html')) headers['Content-Security-Policy'] = pagePolicy;
  res.writeHead(200, headers);
  res.end(readFileSync(join(uiDir, key.slice(1))));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
export const origin = `http://127.0.0.1:${server.address().port}`;

// --- Browser and runner ------------------------------------------------------------------

export const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  // Headless hides scroll bars by default; the page must hide its own.
  ignoreDefaultArgs: ['--hide-scrollbars'],
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});

// The instant the fake clock stands at when a page opens.
export const T0 = 1000;

// Lets every pending promise reaction run: a message task is not under the fake clock.
export const flush = (page) =>
  page.evaluate(() => new Promise((ok) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => ok();
    ch.port2.postMessage(0);
  }));

export const tick = async (page, ms) => {
  await page.clock.runFor(ms);
  await flush(page);
};

// Settles the oldest held call of `cmd` with resolve(value) or reject(value).
export async function settle(page, cmd, how, value) {
  await page.evaluate(([cmd, how, value]) => {
    const i = window.__held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error('no held call of ' + cmd);
    window.__held.splice(i, 1)[0][how](value);
  }, [cmd, how, value]);
  await flush(page);
}

// Opens the side bar at 248 x 860 under a paused fake clock, with `shell` (a function run in the
// page before its scripts, given `answers`) standing in for the shell; none when shell is null.
export async function openPageWithShell(shell, answers) {
  const context = await browser.newContext({ viewport: { width: 248, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(T0);
  if (shell) await page.addInitScript(shell, answers);
  await page.goto(origin + '/', { waitUntil: 'load' });
  await flush(page);
  return { page, context, errors };
}

const tests = [];
export const test = (name, fn) => tests.push({ name, fn });

// Runs every registered test in order, prints TAP-like lines and exits 0 or 1.
export async function run() {
  let passed = 0;
  let failed = 0;
  for (const { name, fn } of tests) {
    try {
      await fn();
      passed++;
      console.log(`ok - ${name}`);
    } catch (err) {
      failed++;
      console.log(`not ok - ${name}`);
      console.log(String((err && err.stack) || err).split('\n').map((l) => '  # ' + l).join('\n'));
    }
  }
  await browser.close();
  server.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
