// Side bar script. Runs once, after the document has been parsed (defer).
(() => {
  'use strict';

  // The shell's script API, taken once. Without it every command fails and the page
  // still comes up with its defaults.
  const core = (window.__SHELL__ && window.__SHELL__.core) || {};
  const shellInvoke = core.invoke;
  const Channel = core.Channel; // progress channel of the update install
  // Always a promise, also when the shell throws instead of rejecting.
  const invoke = (cmd, args) =>
    new Promise((resolve) => {
      if (typeof shellInvoke !== 'function') throw 'shell unavailable';
      resolve(shellInvoke.call(core, cmd, args));
    });

  const PLAY_NOTE = 'FiveM দিয়ে QVL-তে connect হবে';
  const OPENED_NOTE = 'FiveM খুলেছে, load হলে আবার PLAY চাপুন';
  const STARTING_NOTE = 'FiveM খুলছে, একটু অপেক্ষা করুন';
  const INSTALL_NOTE = 'আগে FiveM install করুন';
  const FAILED_NOTE = 'FiveM চালু করা গেল না, আবার চেষ্টা করুন';

  const STATUS_POLL_MS = 30000;
  const STATUS_RETRY_MS = 5000;
  const NOTE_MS = 8000;

  const $ = (id) => document.getElementById(id);
  const el = {
    status: $('status'),
    statusLabel: $('status-label'),
    statusCount: $('status-count'),
    statusSub: $('status-sub'),
    play: $('play'),
    playLabel: $('play-label'),
    playNote: $('play-note'),
    fivemMissing: $('fivem-missing'),
    fivemDownload: $('fivem-download'),
    nav: $('nav'),
    discord: $('discord'),
    update: $('update'),
    updateTitle: $('update-title'),
    updateBar: $('update-bar'),
    updateFill: $('update-fill'),
    updateInstall: $('update-install'),
    back: $('back'),
    forward: $('forward'),
    reload: $('reload'),
    version: $('version'),
  };
  // The seven site-section buttons, in document order.
  const navButtons = el.nav ? Array.from(el.nav.querySelectorAll('button')) : [];

  let appVersion = '';
  let statusRetry = null;
  let playTimer = null;
  let siteNoteTimer = null;

  // Texts always go in as plain text, never as markup.
  function setText(node, text) {
    node.textContent = text;
  }

  function showVersion() {
    setText(el.version, appVersion ? 'v' + appVersion : 'v—');
  }

  // The note's colour always follows its text: amber for problems only.
  function showNote(text, problem) {
    el.playNote.classList.toggle('error', problem);
    setText(el.playNote, text);
  }

  // --- Server status ---------------------------------------------------------------------

  function showStatus(state, label, count, sub) {
    el.status.dataset.state = state;
    setText(el.statusLabel, label);
    if (typeof count === 'string') setText(el.statusCount, count);
    else el.statusCount.replaceChildren(...count);
    setText(el.statusSub, sub);
  }

  function showAnswer({ online, players, max }) {
    if (!online) {
      showStatus('offline', 'Offline', '—', 'Server এখন offline');
    } else if (typeof players === 'number') {
      const slots = document.createElement('small');
      if (max) setText(slots, ' / ' + max);
      showStatus('online', 'Online', [document.createTextNode(String(players)), slots], 'এখন city-তে');
    } else {
      showStatus('online', 'Online', max ? String(max) : '—', max ? 'slot · city খোলা আছে' : 'City খোলা আছে');
    }
  }

  async function refreshStatus() {
    clearTimeout(statusRetry);
    statusRetry = null;
    try {
      const reply = await invoke('server_status');
      if (!reply || typeof reply !== 'object') throw new TypeError('unreadable status');
      showAnswer(reply);
    } catch (_) {
      // Before the first answer say so; afterwards the last answer stays on show.
      const state = el.status.dataset.state;
      if (state !== 'online' && state !== 'offline') {
        showStatus('loading', 'Checking…', '—', 'Status পাওয়া যাচ্ছে না');
      }
      statusRetry = setTimeout(refreshStatus, STATUS_RETRY_MS);
    }
  }

  // --- FiveM and PLAY --------------------------------------------------------------------

  // Resolves to whether FiveM is installed; an unanswered question counts as installed.
  async function refreshFivem() {
    try {
      const { installed } = await invoke('fivem_state');
      if (typeof installed === 'boolean') {
        el.fivemMissing.hidden = installed;
        return installed;
      }
    } catch (_) {
      // fall through
    }
    return true;
  }

  async function play() {
    if (el.play.disabled) return;
    el.playNote.classList.remove('error');
    if (!(await refreshFivem())) {
      showNote(INSTALL_NOTE, true);
      return;
    }
    el.play.disabled = true;
    setText(el.playLabel, 'STARTING…');
    try {
      const reply = await invoke('play');
      showNote(reply === 'opened' ? OPENED_NOTE : STARTING_NOTE, false);
    } catch (err) {
      if (err === 'fivem_missing') el.fivemMissing.hidden = false;
      showNote(err === 'fivem_missing' ? INSTALL_NOTE : FAILED_NOTE, true);
    }
    clearTimeout(playTimer);
    playTimer = setTimeout(() => {
      el.play.disabled = false;
      setText(el.playLabel, 'PLAY');
      showNote(PLAY_NOTE, false);
    }, NOTE_MS);
  }

  // Called by the launcher after a join link in the site view started FiveM.
  function qvlSitePlay(server, state) {
    const name = server === 'kelmira' ? 'QVL Kelmira' : 'QVL';
    if (state === 'ok') {
      showNote(name + '-তে connect হচ্ছে…', false);
    } else if (state === 'opened') {
      showNote(OPENED_NOTE, false);
    } else if (state === 'missing') {
      el.fivemMissing.hidden = false;
      showNote(INSTALL_NOTE, true);
    } else {
      showNote(FAILED_NOTE, true);
    }
    clearTimeout(siteNoteTimer);
    // A launch from PLAY under way brings its own note back.
    siteNoteTimer = setTimeout(() => {
      if (!el.play.disabled) showNote(PLAY_NOTE, false);
    }, NOTE_MS);
  }

  // --- Site sections ---------------------------------------------------------------------

  const SITE_TRACK_MS = 1200;

  // Marks the section the path belongs to; an empty path (off the community site) marks none.
  function markActive(path) {
    for (const button of navButtons) {
      const p = button.dataset.path;
      const matches =
        button.dataset.match === 'exact' ? path === p : path === p || path.startsWith(p + '/');
      button.classList.toggle('active', path !== '' && matches);
    }
  }

  // Overlapping calls may answer out of order; the last answer to arrive decides.
  async function trackSite() {
    try {
      const path = await invoke('site_path');
      if (typeof path === 'string') markActive(path);
    } catch (_) {
      // the marks stay as they are
    }
  }

  const ignore = () => {};
  for (const button of navButtons) {
    button.addEventListener('click', () => {
      // The mark follows the click at once; the next tracking tick shows where the view really is.
      markActive(button.dataset.path);
      invoke('site_go', { path: button.dataset.path }).catch(ignore);
    });
  }
  el.back.addEventListener('click', () => invoke('site_back').catch(ignore));
  el.forward.addEventListener('click', () => invoke('site_forward').catch(ignore));
  el.reload.addEventListener('click', () => invoke('site_reload').catch(ignore));
  el.discord.addEventListener('click', () => invoke('open_discord').catch(ignore));

  // --- Updates ---------------------------------------------------------------------------

  const UPDATE_FIRST_MS = 4000;
  const UPDATE_POLL_MS = 21600000;
  const UP_TO_DATE_MS = 2500;
  const CHECK_FAILED_MS = 3000;
  const UPDATE_FAILED_TITLE = 'Update ব্যর্থ হয়েছে, আবার চেষ্টা করুন';

  let pendingVersion = '';
  // One install at a time: while it runs, checks leave the panel to it.
  let installing = false;

  async function checkUpdate(manual) {
    if (manual) setText(el.version, 'checking…');
    let reply;
    try {
      reply = await invoke('check_update');
    } catch (_) {
      if (manual) {
        setText(el.version, 'update check failed');
        setTimeout(showVersion, CHECK_FAILED_MS);
      }
      return;
    }
    if (reply && typeof reply === 'object') {
      // The launcher keeps this release for after the install, should that fail.
      pendingVersion = String(reply.version);
      if (!installing) {
        setText(el.updateTitle, 'Update v' + pendingVersion + ' এসেছে');
        el.updateInstall.disabled = false;
        el.update.hidden = false;
      }
      if (manual) showVersion();
    } else if (manual) {
      setText(el.version, 'up to date');
      setTimeout(showVersion, UP_TO_DATE_MS);
    }
  }

  // The fill's width in tenths of a percent, a halfway case rounded up, at most 100.0%.
  function fillWidth(received, total) {
    const tenths = Math.min(1000, Math.floor((received * 2000 + total) / (2 * total)));
    return Math.floor(tenths / 10) + '.' + (tenths % 10) + '%';
  }

  async function installUpdate() {
    installing = true;
    el.updateInstall.disabled = true;
    el.updateBar.hidden = false;
    setText(el.updateTitle, 'v' + pendingVersion + ' download হচ্ছে…');
    let total = 0;
    let received = 0;
    const onmessage = (message) => {
      const event = message && message.event;
      const data = (message && message.data) || {};
      if (event === 'started') {
        total = typeof data.total === 'number' ? data.total : 0;
      } else if (event === 'chunk') {
        received += Number(data.len) || 0;
        if (total) el.updateFill.style.width = fillWidth(received, total);
      } else if (event === 'finished') {
        el.updateFill.style.width = '100%';
        setText(el.updateTitle, 'Install হচ্ছে…');
      }
    };
    try {
      // Without the shell's Channel this fails like any other install failure.
      const channel = new Channel();
      channel.onmessage = onmessage;
      await invoke('install_update', { onEvent: channel });
    } catch (_) {
      installing = false;
      setText(el.updateTitle, UPDATE_FAILED_TITLE);
      el.updateBar.hidden = true;
      el.updateFill.style.width = '0';
      el.updateInstall.disabled = false;
      checkUpdate(false);
    }
  }

  // --- Start -----------------------------------------------------------------------------

  window.qvlSitePlay = qvlSitePlay;
  el.play.addEventListener('click', play);
  el.fivemDownload.addEventListener('click', () => invoke('open_fivem_download').catch(() => {}));
  el.version.addEventListener('click', () => checkUpdate(true));
  el.updateInstall.addEventListener('click', installUpdate);
  document.addEventListener('contextmenu', (event) => event.preventDefault());

  (async () => {
    try {
      const reply = await invoke('app_version');
      if (typeof reply === 'string') appVersion = reply;
    } catch (_) {
      // the button keeps "v—"
    }
    showVersion();
    refreshStatus();
    refreshFivem();
    setInterval(() => {
      if (document.visibilityState !== 'hidden') refreshStatus();
    }, STATUS_POLL_MS);
    // Site tracking runs also while the page is hidden.
    setInterval(trackSite, SITE_TRACK_MS);
    setTimeout(() => checkUpdate(false), UPDATE_FIRST_MS);
    setInterval(() => checkUpdate(false), UPDATE_POLL_MS);
  })();
})();
