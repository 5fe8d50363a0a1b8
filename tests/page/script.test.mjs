// Side bar script in headless Chromium: start sequence, status card, PLAY and its note,
// the FiveM-missing panel, the page hook and the version, against a fake shell object
// whose commands answer from a table, with the page's timers under a fake clock.
//
// node script.test.mjs

import assert from 'node:assert/strict';
import { T0, flush, openPageWithShell, run, settle, test, tick } from './harness.mjs';

// The page's own texts, spelled out code point by code point.
const T = {
  PLAY_NOTE: 'FiveM \u09a6\u09bf\u09af\u09bc\u09c7 QVL-\u09a4\u09c7 connect \u09b9\u09ac\u09c7',
  OPENED: 'FiveM \u0996\u09c1\u09b2\u09c7\u099b\u09c7, load \u09b9\u09b2\u09c7 \u0986\u09ac\u09be\u09b0 PLAY \u099a\u09be\u09aa\u09c1\u09a8',
  STARTING: 'FiveM \u0996\u09c1\u09b2\u099b\u09c7, \u098f\u0995\u099f\u09c1 \u0985\u09aa\u09c7\u0995\u09cd\u09b7\u09be \u0995\u09b0\u09c1\u09a8',
  INSTALL: '\u0986\u0997\u09c7 FiveM install \u0995\u09b0\u09c1\u09a8',
  FAILED: 'FiveM \u099a\u09be\u09b2\u09c1 \u0995\u09b0\u09be \u0997\u09c7\u09b2 \u09a8\u09be, \u0986\u09ac\u09be\u09b0 \u099a\u09c7\u09b7\u09cd\u099f\u09be \u0995\u09b0\u09c1\u09a8',
  CONNECTING: '-\u09a4\u09c7 connect \u09b9\u099a\u09cd\u099b\u09c7\u2026',
  IN_CITY: '\u098f\u0996\u09a8 city-\u09a4\u09c7',
  SLOTS_OPEN: 'slot \u00b7 city \u0996\u09cb\u09b2\u09be \u0986\u099b\u09c7',
  CITY_OPEN: 'City \u0996\u09cb\u09b2\u09be \u0986\u099b\u09c7',
  OFFLINE: 'Server \u098f\u0996\u09a8 offline',
  NO_STATUS: 'Status \u09aa\u09be\u0993\u09af\u09bc\u09be \u09af\u09be\u099a\u09cd\u099b\u09c7 \u09a8\u09be',
  CHECKING: 'Checking\u2026',
  STARTING_LABEL: 'STARTING\u2026',
  DASH: '\u2014',
};

const INSTALLED = { value: { installed: true, protocol: true } };
const NOT_INSTALLED = { value: { installed: false, protocol: false } };
const ONLINE = { value: { online: true, players: 12, max: 48 } };

// The fake clock's reading when the page loads; call times are reported relative to it.

// The shell's injected object as a test double. Each command answers from the table:
// { value } resolves, { error } rejects with that text, { throws } throws at once,
// { hold } (and any command missing from the table) waits until the test settles it.
// An array answers call by call and repeats its last entry.
function fakeShell(table) {
  window.__calls = [];
  window.__held = [];
  window.__answers = table;
  window.__SHELL__ = {
    core: {
      invoke(cmd, args) {
        window.__calls.push({ cmd, args, at: Date.now() });
        let a = window.__answers[cmd];
        if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
        if (a && 'value' in a) return Promise.resolve(a.value);
        if (a && 'error' in a) return Promise.reject(a.error);
        if (a && a.throws) throw new Error('shell failure');
        return new Promise((resolve, reject) => window.__held.push({ cmd, resolve, reject }));
      },
      Channel: function Channel() {},
    },
  };
}

async function openPage(answers, { shell = true } = {}) {
  return openPageWithShell(shell ? fakeShell : null, answers);
}



// Site tracking asks site_path every 1.2 s; the start, status and PLAY tests leave it out.
const calls = (page) =>
  page.evaluate(() => window.__calls.map((c) => c.cmd).filter((c) => c !== 'site_path'));
const callTimes = (page, cmd) =>
  page.evaluate(([cmd, t0]) => window.__calls.filter((c) => c.cmd === cmd).map((c) => c.at - t0), [cmd, T0]);

const answerNext = (page, cmd, answer) =>
  page.evaluate(([cmd, answer]) => { window.__answers[cmd] = answer; }, [cmd, answer]);

const hook = async (page, server, state) => {
  const ret = await page.evaluate(([s, t]) => window.qvlSitePlay(s, t), [server, state]);
  await flush(page);
  return ret;
};

const press = async (page, selector) => {
  await page.click(selector);
  await flush(page);
};

// What the side bar shows, as far as this script drives it.
const view = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      state: $('status').dataset.state,
      label: $('status-label').textContent,
      count: [...$('status-count').childNodes].map((n) => [n.nodeName, n.textContent]),
      sub: $('status-sub').textContent,
      note: $('play-note').textContent,
      error: $('play-note').classList.contains('error'),
      disabled: $('play').disabled,
      playLabel: $('play-label').textContent,
      panel: !$('fivem-missing').hidden,
      version: $('version').textContent,
      versionChildren: $('version').children.length,
    };
  });

async function expectView(page, expected, message) {
  const v = await view(page);
  const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, v[k]]));
  assert.deepEqual(picked, expected, message);
}

const READY = { note: T.PLAY_NOTE, error: false, disabled: false, playLabel: 'PLAY' };

// --- Start and version -------------------------------------------------------------------

test('version: the reply of app_version, else "v—"; start calls each command once', async () => {
  const cases = [
    ['answer', { value: '0.1.2' }, 'v0.1.2'],
    ['error', { error: 'forbidden' }, 'v\u2014'],
    ['null reply', { value: null }, 'v\u2014'],
    ['empty reply', { value: '' }, 'v\u2014'],
    ['number reply', { value: 12 }, 'v\u2014'],
    ['shell throws', { throws: true }, 'v\u2014'],
    ['markup stays text', { value: '<b>x</b>' }, 'v<b>x</b>'],
  ];
  for (const [name, appVersion, text] of cases) {
    const { page, context, errors } = await openPage({
      app_version: appVersion, server_status: ONLINE, fivem_state: INSTALLED,
    });
    await expectView(page, { version: text, versionChildren: 0 }, name);
    await tick(page, 29_999);
    assert.deepEqual(await calls(page), ['app_version', 'server_status', 'fivem_state', 'check_update'], name);
    assert.deepEqual(errors, [], name);
    await context.close();
  }

  // No shell object at all: the page still comes up and keeps its defaults.
  const { page, context, errors } = await openPage({}, { shell: false });
  await tick(page, 5_000);
  await expectView(page, { version: 'v\u2014', state: 'loading', label: T.CHECKING, sub: T.NO_STATUS, ...READY });
  assert.deepEqual(errors, []);
  await context.close();
});

test('nothing of the start after app_version happens before it settles', async () => {
  const { page, context, errors } = await openPage({
    app_version: { hold: true }, server_status: ONLINE, fivem_state: INSTALLED,
  });
  assert.deepEqual(await calls(page), ['app_version']);
  await tick(page, 60_000);
  assert.deepEqual(await calls(page), ['app_version'], 'no status poll before app_version');
  await expectView(page, { version: 'v\u2014', state: 'loading', count: [['#text', '\u00a0']] });

  await settle(page, 'app_version', 'resolve', '0.1.2');
  await expectView(page, { version: 'v0.1.2', state: 'online', panel: false });
  assert.deepEqual(await calls(page), ['app_version', 'server_status', 'fivem_state']);
  assert.deepEqual(await callTimes(page, 'server_status'), [60_000]);
  await tick(page, 29_999);
  assert.deepEqual(await callTimes(page, 'server_status'), [60_000]);
  await tick(page, 1);
  assert.deepEqual(await callTimes(page, 'server_status'), [60_000, 90_000], 'poll counts from the start');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the buttons and the hook work while app_version is still unanswered', async () => {
  const { page, context, errors } = await openPage({
    app_version: { hold: true }, fivem_state: INSTALLED, play: { value: 'ok' },
    open_fivem_download: { error: 'no browser (os error 2)' },
  });
  assert.equal(await page.evaluate(() => typeof window.qvlSitePlay), 'function');
  await press(page, '#play');
  await expectView(page, { note: T.STARTING, disabled: true, playLabel: T.STARTING_LABEL });
  await page.$eval('#fivem-download', (b) => b.click());
  await flush(page);
  assert.deepEqual(await calls(page), ['app_version', 'fivem_state', 'play', 'open_fivem_download']);
  assert.deepEqual(errors, [], 'a failing download command is ignored');
  await context.close();
});

test('Download FiveM calls its command and nothing else changes', async () => {
  for (const answer of [{ value: null }, { error: 'no browser (os error 2)' }]) {
    const { page, context, errors } = await openPage({
      app_version: { value: '0.1.2' }, server_status: ONLINE, fivem_state: NOT_INSTALLED,
      open_fivem_download: answer,
    });
    const before = await view(page);
    assert.equal(before.panel, true);
    await press(page, '#fivem-download');
    assert.deepEqual(await calls(page), ['app_version', 'server_status', 'fivem_state', 'open_fivem_download']);
    assert.deepEqual(await view(page), before);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// --- Status card -------------------------------------------------------------------------

test('status card for each kind of answer', async () => {
  const dash = [['#text', T.DASH]];
  const cases = [
    ['no answer yet', { hold: true }, 'loading', T.CHECKING, [['#text', '\u00a0']], '\u00a0'],
    ['online 0 of 48', { value: { online: true, players: 0, max: 48 } },
      'online', 'Online', [['#text', '0'], ['SMALL', ' / 48']], T.IN_CITY],
    ['online 12, max null', { value: { online: true, players: 12, max: null } },
      'online', 'Online', [['#text', '12'], ['SMALL', '']], T.IN_CITY],
    ['online 12, max 0', { value: { online: true, players: 12, max: 0 } },
      'online', 'Online', [['#text', '12'], ['SMALL', '']], T.IN_CITY],
    ['online, players null, max 48', { value: { online: true, players: null, max: 48 } },
      'online', 'Online', [['#text', '48']], T.SLOTS_OPEN],
    ['online, players and max null', { value: { online: true, players: null, max: null } },
      'online', 'Online', dash, T.CITY_OPEN],
    ['online, players null, max 0', { value: { online: true, players: null, max: 0 } },
      'online', 'Online', dash, T.CITY_OPEN],
    ['online, no counts', { value: { online: true } }, 'online', 'Online', dash, T.CITY_OPEN],
    ['offline with counts', { value: { online: false, players: 30, max: 48 } },
      'offline', 'Offline', dash, T.OFFLINE],
    ['offline, online null', { value: { online: null, players: 3, max: 48 } },
      'offline', 'Offline', dash, T.OFFLINE],
    ['unreachable', { error: 'unreachable' }, 'loading', T.CHECKING, dash, T.NO_STATUS],
    ['shell throws', { throws: true }, 'loading', T.CHECKING, dash, T.NO_STATUS],
    ['null reply', { value: null }, 'loading', T.CHECKING, dash, T.NO_STATUS],
    ['text reply', { value: 'online' }, 'loading', T.CHECKING, dash, T.NO_STATUS],
    ['markup stays text', { value: { online: true, players: null, max: '<b>x</b>' } },
      'online', 'Online', [['#text', '<b>x</b>']], T.SLOTS_OPEN],
  ];
  for (const [name, answer, state, label, count, sub] of cases) {
    const { page, context, errors } = await openPage({
      app_version: { value: '0.1.2' }, server_status: answer, fivem_state: INSTALLED,
    });
    await expectView(page, { state, label, count, sub }, name);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('first failure shows it, a later one changes nothing; each retries after 5 s', async () => {
  const { page, context } = await openPage({
    app_version: { value: '0.1.2' }, fivem_state: INSTALLED,
    server_status: [{ error: 'unreachable' }, ONLINE, { error: 'unreachable' },
      { value: { online: false, players: null, max: null } }, { error: 'unreachable' }],
  });
  const shownOnline = { state: 'online', label: 'Online', count: [['#text', '12'], ['SMALL', ' / 48']], sub: T.IN_CITY };
  await expectView(page, { state: 'loading', label: T.CHECKING, count: [['#text', T.DASH]], sub: T.NO_STATUS });
  await tick(page, 4_999);
  assert.deepEqual(await callTimes(page, 'server_status'), [0]);
  await tick(page, 1);
  assert.deepEqual(await callTimes(page, 'server_status'), [0, 5_000]);
  await expectView(page, shownOnline);

  await tick(page, 25_000); // the poll at 30 s fails
  assert.deepEqual(await callTimes(page, 'server_status'), [0, 5_000, 30_000]);
  await expectView(page, shownOnline, 'a failure after an answer leaves the card');
  await tick(page, 5_000);
  assert.deepEqual(await callTimes(page, 'server_status'), [0, 5_000, 30_000, 35_000]);
  await expectView(page, { state: 'offline', label: 'Offline', count: [['#text', T.DASH]], sub: T.OFFLINE });

  await tick(page, 25_000); // the poll at 60 s fails again: offline stays
  await expectView(page, { state: 'offline', label: 'Offline', sub: T.OFFLINE });
  await context.close();
});

test('every refresh cancels a pending retry', async () => {
  const { page, context } = await openPage({
    app_version: { value: '0.1.2' }, fivem_state: INSTALLED, server_status: [{ hold: true }, ONLINE],
  });
  await tick(page, 26_000);
  await settle(page, 'server_status', 'reject', 'unreachable'); // retry due at 31 s
  await expectView(page, { state: 'loading', sub: T.NO_STATUS });
  await tick(page, 4_000); // the poll at 30 s answers
  await expectView(page, { state: 'online' });
  await tick(page, 10_000);
  assert.deepEqual(await callTimes(page, 'server_status'), [0, 30_000], 'the retry at 31 s was cancelled');
  await context.close();
});

test('while the page is hidden the poll sends nothing, a pending retry still runs', async () => {
  const { page, context } = await openPage({
    app_version: { value: '0.1.2' }, fivem_state: INSTALLED, server_status: [{ error: 'unreachable' }, ONLINE],
  });
  const setVisibility = (state) =>
    page.evaluate((state) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => state === 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
  await setVisibility('hidden');
  await tick(page, 5_000);
  assert.deepEqual(await callTimes(page, 'server_status'), [0, 5_000], 'retry runs while hidden');
  await expectView(page, { state: 'online' });
  await tick(page, 60_000);
  assert.deepEqual(await callTimes(page, 'server_status'), [0, 5_000], 'polls at 30 s and 60 s skipped');
  await setVisibility('visible');
  await tick(page, 25_000);
  assert.deepEqual(await callTimes(page, 'server_status'), [0, 5_000, 90_000]);
  await context.close();
});

// --- PLAY --------------------------------------------------------------------------------

test('PLAY flow for each answer, then the restore after 8 s', async () => {
  const cases = [
    { name: 'ok', play: { value: 'ok' }, after: { note: T.STARTING, error: false, panel: false } },
    { name: 'opened', play: { value: 'opened' }, after: { note: T.OPENED, error: false, panel: false } },
    { name: 'unexpected reply', play: { value: 'later' }, after: { note: T.STARTING, error: false, panel: false } },
    { name: 'fivem_missing', play: { error: 'fivem_missing' }, after: { note: T.INSTALL, error: true, panel: true } },
    { name: 'launch_failed', play: { error: 'launch_failed' }, after: { note: T.FAILED, error: true, panel: false } },
    { name: 'forbidden', play: { error: 'forbidden' }, after: { note: T.FAILED, error: true, panel: false } },
    { name: 'fivem_state fails', fivem: { error: 'forbidden' }, play: { value: 'ok' },
      after: { note: T.STARTING, error: false, panel: false } },
    { name: 'panel shown at start, installed at the click', start: NOT_INSTALLED, play: { value: 'ok' },
      after: { note: T.STARTING, error: false, panel: false } },
    { name: 'panel shown at start, fivem_state fails at the click', start: NOT_INSTALLED,
      fivem: { error: 'forbidden' }, play: { value: 'ok' }, after: { note: T.STARTING, error: false, panel: true } },
  ];
  for (const { name, start = INSTALLED, fivem = INSTALLED, play, after } of cases) {
    const { page, context, errors } = await openPage({
      app_version: { value: '0.1.2' }, server_status: ONLINE, fivem_state: [start, fivem], play,
    });
    // A problem note from before is cleared by the click.
    await page.$eval('#play-note', (n) => n.classList.add('error'));
    await press(page, '#play');
    assert.deepEqual(await calls(page), ['app_version', 'server_status', 'fivem_state', 'fivem_state', 'play'], name);
    const starting = { ...after, disabled: true, playLabel: T.STARTING_LABEL };
    await expectView(page, starting, name);
    await tick(page, 7_999);
    await expectView(page, starting, name + ', before 8 s');
    await tick(page, 1);
    await expectView(page, { ...READY, panel: after.panel }, name + ', after 8 s');
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('PLAY when FiveM is not installed: no play call, panel and amber note, PLAY stays', async () => {
  const { page, context } = await openPage({
    app_version: { value: '0.1.2' }, server_status: ONLINE, fivem_state: [INSTALLED, NOT_INSTALLED],
    play: { value: 'ok' },
  });
  await expectView(page, { panel: false });
  await press(page, '#play');
  const stopped = { note: T.INSTALL, error: true, panel: true, disabled: false, playLabel: 'PLAY' };
  await expectView(page, stopped);
  await tick(page, 20_000);
  await expectView(page, stopped, 'no restore is scheduled');
  assert.ok(!(await calls(page)).includes('play'));
  await context.close();
});

test('PLAY under way ignores further clicks', async () => {
  const { page, context } = await openPage({
    app_version: { value: '0.1.2' }, server_status: ONLINE, fivem_state: INSTALLED, play: { hold: true },
  });
  await press(page, '#play');
  await expectView(page, { disabled: true, playLabel: T.STARTING_LABEL, note: T.PLAY_NOTE });
  await page.click('#play', { force: true });
  await page.$eval('#play', (b) => {
    b.click();
    b.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
  await flush(page);
  assert.deepEqual(await calls(page), ['app_version', 'server_status', 'fivem_state', 'fivem_state', 'play']);
  await tick(page, 20_000);
  await expectView(page, { disabled: true, playLabel: T.STARTING_LABEL }, 'no restore before the answer');
  await settle(page, 'play', 'resolve', 'opened');
  await expectView(page, { note: T.OPENED, disabled: true });
  await tick(page, 8_000);
  await expectView(page, READY);
  await context.close();
});

test('a second flow past the FiveM check replaces the pending restore', async () => {
  // Two clicks while FiveM is still being checked: both go on to play.
  const { page, context } = await openPage({
    app_version: { value: '0.1.2' }, server_status: ONLINE,
    fivem_state: [INSTALLED, { hold: true }], play: { value: 'ok' },
  });
  await page.$eval('#play-note', (n) => n.classList.add('error'));
  await press(page, '#play');
  await expectView(page, { error: false, disabled: false, playLabel: 'PLAY' }, 'checking FiveM: still enabled');
  await press(page, '#play');
  await settle(page, 'fivem_state', 'resolve', { installed: true, protocol: true });
  await tick(page, 3_000);
  await settle(page, 'fivem_state', 'resolve', { installed: true, protocol: true });
  assert.equal((await calls(page)).filter((c) => c === 'play').length, 2);
  await tick(page, 5_000);
  await expectView(page, { disabled: true }, 'the first restore was replaced');
  await tick(page, 2_999);
  await expectView(page, { disabled: true });
  await tick(page, 1);
  await expectView(page, READY);
  await context.close();
});

// --- Page hook ---------------------------------------------------------------------------

test('qvlSitePlay: note for each server and state, default note after 8 s', async () => {
  const { page, context, errors } = await openPage({
    app_version: { value: '0.1.2' }, server_status: ONLINE, fivem_state: INSTALLED,
  });
  const cases = [
    ['kelmira', 'ok', 'QVL Kelmira' + T.CONNECTING, false, false],
    ['main', 'ok', 'QVL' + T.CONNECTING, false, false],
    ['main', 'opened', T.OPENED, false, false],
    ['kelmira', 'opened', T.OPENED, false, false],
    ['main', 'missing', T.INSTALL, true, true],
    ['kelmira', 'missing', T.INSTALL, true, true],
    ['main', 'failed', T.FAILED, true, false],
    ['kelmira', 'sideways', T.FAILED, true, false],
    ['<b>x</b>', 'ok', 'QVL' + T.CONNECTING, false, false],
  ];
  const before = await calls(page);
  for (const [server, state, note, error, panel] of cases) {
    const name = `${server}/${state}`;
    // Start from the opposite colour and a hidden panel.
    await page.evaluate((error) => {
      document.getElementById('play-note').classList.toggle('error', !error);
      document.getElementById('fivem-missing').hidden = true;
    }, error);
    assert.equal(await hook(page, server, state), undefined, name);
    await expectView(page, { note, error, panel, disabled: false, playLabel: 'PLAY' }, name);
    await tick(page, 7_999);
    await expectView(page, { note, error }, name + ', before 8 s');
    await tick(page, 1);
    await expectView(page, { ...READY, panel }, name + ', after 8 s');
  }
  const commands = (list) => list.filter((c) => c !== 'server_status' && c !== 'check_update');
  assert.deepEqual(commands(await calls(page)), commands(before), 'the hook calls no command');
  assert.equal(await page.$eval('#play-note', (n) => n.children.length), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('qvlSitePlay while PLAY is disabled: its restore does nothing, PLAY\'s restore does', async () => {
  const { page, context } = await openPage({
    app_version: { value: '0.1.2' }, server_status: ONLINE, fivem_state: INSTALLED, play: { hold: true },
  });
  await press(page, '#play');
  await hook(page, 'main', 'ok');
  const connecting = { note: 'QVL' + T.CONNECTING, error: false, disabled: true, playLabel: T.STARTING_LABEL };
  await expectView(page, connecting, 'the note changes at once; PLAY is left alone');
  await tick(page, 8_000);
  await expectView(page, connecting, 'the hook\'s restore did nothing');
  await settle(page, 'play', 'resolve', 'opened');
  await tick(page, 7_999);
  await expectView(page, { note: T.OPENED, disabled: true });
  await tick(page, 1);
  await expectView(page, READY);

  // A hook call right after a PLAY result: PLAY's restore brings the default note back.
  await answerNext(page, 'play', { value: 'ok' });
  await press(page, '#play');
  await tick(page, 2_000);
  await hook(page, 'kelmira', 'failed');
  await expectView(page, { note: T.FAILED, error: true, disabled: true });
  await tick(page, 6_000);
  await expectView(page, READY);
  await tick(page, 2_000);
  await expectView(page, READY);
  await context.close();
});

test('two hook calls 5 s apart: the default note returns 8 s after the second', async () => {
  const { page, context } = await openPage({
    app_version: { value: '0.1.2' }, server_status: ONLINE, fivem_state: INSTALLED,
  });
  await hook(page, 'main', 'failed');
  await tick(page, 5_000);
  await hook(page, 'kelmira', 'ok');
  const second = { note: 'QVL Kelmira' + T.CONNECTING, error: false };
  await expectView(page, second);
  await tick(page, 3_000);
  await expectView(page, second, '8 s after the first');
  await tick(page, 4_999);
  await expectView(page, second);
  await tick(page, 1);
  await expectView(page, READY);
  await context.close();
});

// --- Site sections -----------------------------------------------------------------------

const marked = (page) =>
  page.evaluate(() => [...document.querySelectorAll('nav button.active')].map((b) => b.dataset.path));
const siteCalls = (page) =>
  page.evaluate(() => window.__calls.filter((c) => c.cmd.startsWith('site_') || c.cmd === 'open_discord')
    .map((c) => (c.args === undefined ? [c.cmd] : [c.cmd, c.args])));
const START = { app_version: { value: '0.1.2' }, server_status: ONLINE, fivem_state: INSTALLED };

test('markActive: the section of each path, an empty path marks none', async () => {
  const cases = [
    ['', []],
    ['/', ['/']],
    ['/applications/42', ['/applications']],
    ['/applications', ['/applications']],
    ['/gangster', []],
    ['/gangs', ['/gangs']],
    ['/rules/', ['/rules']],
    ['/Rules', []],
    ['/profile?x', []],
    ['//', []],
  ];
  const { page, context, errors } = await openPage({ ...START, site_path: { value: '/' } });
  for (const [path, expected] of cases) {
    await answerNext(page, 'site_path', { value: path });
    await tick(page, 1_200);
    assert.deepEqual(await marked(page), expected, JSON.stringify(path));
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('site tracking every 1.2 s, also while hidden; failures and odd replies change nothing', async () => {
  const { page, context, errors } = await openPage({ ...START, site_path: { value: '/rules' } });
  assert.deepEqual(await callTimes(page, 'site_path'), [], 'not before the first tick');
  await tick(page, 1_199);
  assert.deepEqual(await callTimes(page, 'site_path'), []);
  await tick(page, 1);
  assert.deepEqual(await callTimes(page, 'site_path'), [1_200]);
  assert.deepEqual(await marked(page), ['/rules']);
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  for (const answer of [{ error: 'site_missing' }, { throws: true }, { value: null }, { value: 7 }]) {
    await answerNext(page, 'site_path', answer);
    await tick(page, 1_200);
    assert.deepEqual(await marked(page), ['/rules'], JSON.stringify(answer));
  }
  assert.deepEqual(await callTimes(page, 'site_path'), [1_200, 2_400, 3_600, 4_800, 6_000]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('overlapping site_path calls: the reply that arrives last decides', async () => {
  const { page, context } = await openPage({ ...START, site_path: { hold: true } });
  await tick(page, 2_400);
  // The second call answers first, the first one after it: the first call's reply stays.
  await page.evaluate(() => window.__held.reverse());
  await settle(page, 'site_path', 'resolve', '/leaderboard');
  assert.deepEqual(await marked(page), ['/leaderboard']);
  await settle(page, 'site_path', 'resolve', '/support');
  assert.deepEqual(await marked(page), ['/support']);
  await tick(page, 1_200);
  await settle(page, 'site_path', 'resolve', '/rules');
  assert.deepEqual(await marked(page), ['/rules']);
  await context.close();
});

test('a section click marks at once, then asks site_go; a failure keeps the mark until the next tick', async () => {
  const { page, context, errors } = await openPage({ ...START, site_path: { value: '/' }, site_go: { hold: true } });
  await tick(page, 1_200);
  assert.deepEqual(await marked(page), ['/']);
  await press(page, 'nav button[data-path="/rules"]');
  assert.deepEqual(await marked(page), ['/rules'], 'marked before site_go answers');
  await settle(page, 'site_go', 'reject', 'site_missing');
  assert.deepEqual(await marked(page), ['/rules'], 'a failing site_go keeps the mark');
  await tick(page, 1_199);
  assert.deepEqual(await marked(page), ['/rules']);
  await tick(page, 1);
  assert.deepEqual(await marked(page), ['/'], 'the next tick shows the real path');
  await press(page, 'nav button[data-path="/"]');
  assert.deepEqual(await marked(page), ['/']);
  const goes = (await siteCalls(page)).filter(([cmd]) => cmd === 'site_go');
  assert.deepEqual(goes, [['site_go', { path: '/rules' }], ['site_go', { path: '/' }]]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Back, Forward, Reload and Join Discord call their commands; errors are ignored', async () => {
  for (const answer of [{ value: null }, { error: 'site_missing' }, { throws: true }]) {
    const { page, context, errors } = await openPage({
      ...START, site_path: { hold: true }, site_back: answer, site_forward: answer,
      site_reload: answer, open_discord: answer,
    });
    for (const id of ['#back', '#forward', '#reload', '#discord', '#discord']) await press(page, id);
    assert.deepEqual(await siteCalls(page),
      [['site_back'], ['site_forward'], ['site_reload'], ['open_discord'], ['open_discord']],
      JSON.stringify(answer));
    assert.deepEqual(await marked(page), []);
    assert.deepEqual(errors, [], JSON.stringify(answer));
    await context.close();
  }
});

await run();
