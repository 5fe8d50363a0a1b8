// Side bar script, update share: the silent and manual checks, the update panel and the
// install's progress bar, against a fake shell whose channels the test drives, under a
// fake clock.
//
// node update.test.mjs

import assert from 'node:assert/strict';
import { T0, flush, openPageWithShell, run, settle, test, tick } from './harness.mjs';

const T = {
  OFFER: (v) => 'Update v' + v + ' \u098f\u09b8\u09c7\u099b\u09c7',
  DOWNLOADING: (v) => 'v' + v + ' download \u09b9\u099a\u09cd\u099b\u09c7\u2026',
  INSTALLING: 'Install \u09b9\u099a\u09cd\u099b\u09c7\u2026',
  FAILED: 'Update \u09ac\u09cd\u09af\u09b0\u09cd\u09a5 \u09b9\u09af\u09bc\u09c7\u099b\u09c7, \u0986\u09ac\u09be\u09b0 \u099a\u09c7\u09b7\u09cd\u099f\u09be \u0995\u09b0\u09c1\u09a8',
};

const UPDATE = { value: { version: '0.2.0', notes: null } };

// Commands answer from the table ({ value }, { error }, or held until the test settles them);
// an array answers call by call and repeats its last entry. Channels are kept for the test.
function fakeShell(table) {
  window.__calls = [];
  window.__held = [];
  window.__channels = [];
  window.__answers = table;
  // The engine normalises widths when read back ("100.0%" reads "100%"): record what is written.
  window.__widths = [];
  Object.defineProperty(CSSStyleDeclaration.prototype, 'width', {
    get() { return this.getPropertyValue('width'); },
    set(v) { window.__widths.push(v); this.setProperty('width', v); },
  });
  function Channel() {
    this.onmessage = () => {};
    window.__channels.push(this);
  }
  window.__SHELL__ = {
    core: {
      invoke(cmd, args) {
        window.__calls.push({ cmd, at: Date.now(), channel: !!(args && args.onEvent instanceof Channel) });
        let a = window.__answers[cmd];
        if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
        if (a && 'value' in a) return Promise.resolve(a.value);
        if (a && 'error' in a) return Promise.reject(a.error);
        return new Promise((resolve, reject) => window.__held.push({ cmd, resolve, reject }));
      },
      Channel,
    },
  };
}


async function openPage(answers) {
  return openPageWithShell(fakeShell, {
    app_version: { value: '0.1.2' }, server_status: { value: { online: true, players: 1, max: 2 } },
    fivem_state: { value: { installed: true, protocol: true } }, site_path: { value: '/' }, ...answers,
  });
}

const press = async (page, selector) => {
  await page.click(selector);
  await flush(page);
};
const checkTimes = (page) =>
  page.evaluate((t0) => window.__calls.filter((c) => c.cmd === 'check_update').map((c) => c.at - t0), T0);
const send = async (page, message) => {
  await page.evaluate((m) => window.__channels.at(-1).onmessage(m), message);
  await flush(page);
};

const panel = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      shown: !$('update').hidden,
      title: $('update-title').textContent,
      bar: !$('update-bar').hidden,
      fill: window.__widths.length ? window.__widths.at(-1) : '',
      enabled: !$('update-install').disabled,
      version: $('version').textContent,
    };
  });

async function expectPanel(page, expected, message) {
  const v = await panel(page);
  assert.deepEqual(Object.fromEntries(Object.keys(expected).map((k) => [k, v[k]])), expected, message);
}

// Opens the page with an offered update, ready to install.
async function offered(answers = {}) {
  const opened = await openPage({ check_update: UPDATE, ...answers });
  await tick(opened.page, 4_000);
  await expectPanel(opened.page, { shown: true, title: T.OFFER('0.2.0'), bar: false, enabled: true });
  return opened;
}

// --- Tests -------------------------------------------------------------------------------

test('silent checks after 4 s and every six hours; none found changes nothing', async () => {
  const { page, context, errors } = await openPage({ check_update: { value: null } });
  await tick(page, 3_999);
  assert.deepEqual(await checkTimes(page), []);
  await tick(page, 1);
  assert.deepEqual(await checkTimes(page), [4_000]);
  await expectPanel(page, { shown: false, version: 'v0.1.2' });
  await tick(page, 21_600_000 - 4_000);
  assert.deepEqual(await checkTimes(page), [4_000, 21_600_000]);
  await page.evaluate(() => { window.__answers.check_update = { error: 'offline' }; });
  await tick(page, 21_600_000);
  await expectPanel(page, { shown: false, version: 'v0.1.2' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('manual check: checking…, then the answer with its timing', async () => {
  const cases = [
    ['none', { value: null }, 'up to date', 2_500, false],
    ['failure', { error: 'Could not fetch a valid release JSON from the remote' }, 'update check failed', 3_000, false],
    ['update', UPDATE, 'v0.1.2', 0, true],
  ];
  for (const [name, answer, text, ms, shown] of cases) {
    const { page, context, errors } = await openPage({ check_update: { hold: true } });
    await press(page, '#version');
    await expectPanel(page, { version: 'checking\u2026' }, name);
    await settle(page, 'check_update', 'error' in answer ? 'reject' : 'resolve', answer.value ?? answer.error);
    await expectPanel(page, { version: text, shown }, name);
    if (ms) {
      await tick(page, ms - 1);
      await expectPanel(page, { version: text }, name);
      await tick(page, 1);
      await expectPanel(page, { version: 'v0.1.2' }, name);
    }
    if (shown) await expectPanel(page, { title: T.OFFER('0.2.0'), bar: false, enabled: true }, name);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('a later check without update leaves the offer; markup in the version stays text', async () => {
  const { page, context } = await offered({ check_update: [UPDATE, { value: null }] });
  await press(page, '#version');
  await expectPanel(page, { shown: true, title: T.OFFER('0.2.0'), version: 'up to date' });
  await context.close();

  const odd = await openPage({ check_update: { value: { version: '<b>9</b>', notes: null } } });
  await tick(odd.page, 4_000);
  await expectPanel(odd.page, { title: T.OFFER('<b>9</b>') });
  assert.equal(await odd.page.$eval('#update-title', (n) => n.children.length), 0);
  await odd.context.close();
});

test('install: progress from the channel, one decimal, capped, then installing', async () => {
  const { page, context, errors } = await offered({ install_update: { hold: true } });
  await press(page, '#update-install');
  await expectPanel(page, { title: T.DOWNLOADING('0.2.0'), bar: true, enabled: false, fill: '' });
  assert.ok(await page.evaluate(() => window.__calls.at(-1).channel), 'onEvent is a Channel');

  await send(page, { event: 'started', data: { total: 3000 } });
  await send(page, { event: 'chunk', data: { len: 1000 } });
  await expectPanel(page, { fill: '33.3%' });
  await send(page, { event: 'chunk', data: { len: 1000 } });
  await expectPanel(page, { fill: '66.7%' });
  await send(page, { event: 'mystery', data: { len: 5 } });
  await send(page, { event: 'chunk', data: { len: 1500 } });
  await expectPanel(page, { fill: '100.0%', title: T.DOWNLOADING('0.2.0') });
  await send(page, { event: 'finished' });
  await expectPanel(page, { fill: '100%', title: T.INSTALLING, bar: true, enabled: false });
  assert.deepEqual(errors, []);
  await context.close();
});

test('fill rounding and an unknown total', async () => {
  const cases = [
    [8, [1], '12.5%'],
    [2000, [1], '0.1%'], // 0.05 % is halfway: up
    [6000, [1], '0.0%'],
    [3, [1], '33.3%'],
    [3, [2], '66.7%'],
    [null, [1000, 1000], ''],
    [0, [10], ''],
  ];
  for (const [total, chunks, fill] of cases) {
    const { page, context } = await offered({ install_update: { hold: true } });
    await press(page, '#update-install');
    await send(page, total === null ? { event: 'started', data: { total: null } } : { event: 'started', data: { total } });
    for (const len of chunks) await send(page, { event: 'chunk', data: { len } });
    await expectPanel(page, { fill }, String(total));
    if (total === null) {
      await send(page, { event: 'finished' });
      await expectPanel(page, { fill: '100%', title: T.INSTALLING });
    }
    await context.close();
  }
});

test('failed install: failure title, bar hidden and emptied, button back, silent re-check', async () => {
  const { page, context, errors } = await offered({
    install_update: { hold: true }, check_update: [UPDATE, { hold: true }],
  });
  await press(page, '#update-install');
  await send(page, { event: 'started', data: { total: 3000 } });
  await send(page, { event: 'chunk', data: { len: 1000 } });
  await settle(page, 'install_update', 'reject', 'no_update');
  await expectPanel(page, { shown: true, title: T.FAILED, bar: false, fill: '0', enabled: true, version: 'v0.1.2' });
  assert.deepEqual(await checkTimes(page), [4_000, 4_000], 'the re-check follows at once');
  await settle(page, 'check_update', 'resolve', { version: '0.2.1', notes: 'n' });
  await expectPanel(page, { title: T.OFFER('0.2.1'), version: 'v0.1.2', enabled: true });

  // The re-check finds nothing: the failure title stays.
  await press(page, '#update-install');
  await settle(page, 'install_update', 'reject', 'The signature verification failed');
  await settle(page, 'check_update', 'resolve', null);
  await expectPanel(page, { title: T.FAILED, bar: false, enabled: true, version: 'v0.1.2' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('the update timers count from the answer of app_version', async () => {
  const { page, context, errors } = await openPage({ app_version: { hold: true }, check_update: { value: null } });
  // Past the first check's and the poll's times as counted from load: nothing yet.
  await tick(page, 21_600_000);
  assert.deepEqual(await checkTimes(page), []);
  await settle(page, 'app_version', 'resolve', '0.1.2');
  await tick(page, 3_999);
  assert.deepEqual(await checkTimes(page), []);
  await tick(page, 1);
  assert.deepEqual(await checkTimes(page), [21_604_000]);
  await tick(page, 21_600_000 - 4_001);
  assert.deepEqual(await checkTimes(page), [21_604_000]);
  await tick(page, 1);
  assert.deepEqual(await checkTimes(page), [21_604_000, 43_200_000]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('checks that answer during an install leave the panel to it', async () => {
  const { page, context, errors } = await offered({
    install_update: { hold: true }, check_update: [UPDATE, { hold: true }],
  });
  const installs = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'install_update').length);
  // A silent check asked before the click answers after it.
  await tick(page, 21_600_000 - 4_000);
  await press(page, '#update-install');
  await send(page, { event: 'started', data: { total: 3000 } });
  await send(page, { event: 'chunk', data: { len: 1000 } });
  const downloading = { shown: true, title: T.DOWNLOADING('0.2.0'), bar: true, fill: '33.3%', enabled: false };
  await settle(page, 'check_update', 'resolve', { version: '0.2.0', notes: null });
  await expectPanel(page, downloading, 'the poll');

  // A manual check finds a newer release: the version button answers, the panel stays.
  await press(page, '#version');
  await settle(page, 'check_update', 'resolve', { version: '0.2.1', notes: null });
  await expectPanel(page, { ...downloading, version: 'v0.1.2' }, 'the manual check');
  await page.evaluate(() => document.getElementById('update-install').click());
  await flush(page);
  assert.equal(await installs(), 1, 'no second install');

  await send(page, { event: 'finished' });
  await press(page, '#version');
  await settle(page, 'check_update', 'resolve', { version: '0.2.1', notes: null });
  await expectPanel(page, { title: T.INSTALLING, bar: true, fill: '100%', enabled: false }, 'installing');

  // The install fails and the re-check fails too: the release found meanwhile is the one offered.
  await settle(page, 'install_update', 'reject', 'The signature verification failed');
  await settle(page, 'check_update', 'reject', 'offline');
  await expectPanel(page, { title: T.FAILED, bar: false, enabled: true });
  await press(page, '#update-install');
  await expectPanel(page, { title: T.DOWNLOADING('0.2.1'), bar: true, enabled: false });
  assert.equal(await installs(), 2);
  // After a failed install, checks offer again.
  await settle(page, 'install_update', 'reject', 'no_update');
  await settle(page, 'check_update', 'resolve', { version: '0.2.2', notes: null });
  await expectPanel(page, { title: T.OFFER('0.2.2'), bar: false, enabled: true });
  assert.deepEqual(errors, []);
  await context.close();
});

await run();
