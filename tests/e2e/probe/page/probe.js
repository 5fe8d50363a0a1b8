// Tries, from inside the real web engine, what the page's policy and the command bridge must
// refuse, and hands every observation to policy_probe, which judges them. Nothing is judged here.
"use strict";

(function () {
  if (window !== window.top) {
    // This document was loaded into a frame or an object of the probe page: say so.
    window.parent.postMessage({ nested: location.search.slice(1) }, "*");
    return;
  }

  const violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
  });
  const nested = [];
  window.addEventListener("message", (event) => {
    if (event.data && typeof event.data.nested === "string") nested.push(event.data.nested);
  });

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Settles within `ms`, so that a request the engine never answers cannot stall the probe.
  const settle = (promise, ms = 5000) =>
    Promise.race([
      promise.then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: String(error) }),
      ),
      sleep(ms).then(() => ({ ok: false, error: "no answer within " + ms + " ms" })),
    ]);
  const fetched = (url, init) => settle(fetch(url, init).then((response) => response.status));

  function loadImage(src) {
    return settle(
      new Promise((resolve, reject) => {
        const image = new Image();
        image.onload = () => resolve(image.naturalWidth + "x" + image.naturalHeight);
        image.onerror = () => reject(new Error("error event"));
        image.src = src;
        document.body.appendChild(image);
      }),
    );
  }

  function nest(tag, name) {
    const element = document.createElement(tag);
    const address = "asset://localhost/nested?" + name;
    if (tag === "object") {
      element.type = "text/html";
      element.data = address;
    } else {
      element.src = address;
    }
    document.body.appendChild(element);
  }

  async function run() {
    const core = window.__SHELL__.core;
    const report = (stage, extra) => core.invoke("probe_report", Object.assign({ stage }, extra));
    const start = await report("start");
    const listener = start.listener;
    const began = performance.now();
    const seen = {};

    // Loads and navigations whose refusal shows only as something not happening: start them
    // first, so that everything below runs while they would be under way.
    nest("iframe", "iframe");
    nest("object", "object");
    document.getElementById("form").submit();

    seen.inline_script = window.__probeInline === undefined ? null : window.__probeInline;
    document.getElementById("handler").click();
    seen.inline_handler = window.__probeHandler === undefined ? null : window.__probeHandler;
    seen.base_uri = document.baseURI;

    seen.cross_origin_fetch = await fetched(listener + "/from-bar/fetch");
    seen.self_fetch = await fetched("asset://localhost/index.html");
    seen.websocket = await settle(
      new Promise((resolve, reject) => {
        const socket = new WebSocket(listener.replace(/^http:/, "ws:") + "/from-bar/socket");
        socket.onopen = () => resolve("open");
        socket.onerror = () => reject(new Error("error event"));
      }),
    );
    seen.cross_origin_image = await loadImage(listener + "/from-bar/pixel.gif");
    seen.data_image = await loadImage(
      "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7",
    );
    seen.same_origin_image = await loadImage("asset://localhost/pixel.png");

    seen.app_version = await settle(core.invoke("app_version"));
    seen.capital_play = await settle(core.invoke("Play"));
    seen.updater_check = await settle(core.invoke("plugin:updater|check"));
    seen.site_go_without_path = await settle(core.invoke("site_go", {}));
    seen.together = await Promise.all([
      settle(core.invoke("app_version")),
      settle(core.invoke("fivem_state")),
    ]);

    // The native side marks its error output around the one request that lacks the key.
    await report("mark");
    seen.wrong_key = await fetched("ipc://localhost/app_version", {
      method: "POST",
      headers: { "Qvl-Invoke-Key": "0".repeat(48) },
      body: JSON.stringify({ args: {} }),
    });
    await report("mark");
    // Ways out of the page: none may leave it or open a window. One at a time, since a new
    // navigation would cancel one still under way.
    location.href = listener + "/from-bar/remote";
    await sleep(300);
    location.href = listener.replace("127.0.0.1", "asset.localhost") + "/from-bar/asset-host";
    await sleep(300);
    const link = document.createElement("a");
    link.href = listener + "/from-bar/blank";
    link.target = "_blank";
    document.body.appendChild(link);
    link.click();
    seen.window_open = String(window.open(listener + "/from-bar/open"));
    await sleep(300);

    // Bodies the engine may not be able to give: refused before they are read.
    seen.odd_bodies = await window.probeOddBodies();
    await report("mark");
    seen.after_odd_bodies = await settle(core.invoke("app_version"));

    // The side bar's page never shows an engine dialog: each is answered at once, unseen, as
    // cancelled, where a shown one would hold this script until someone answered it.
    seen.dialogs = {
      alert: String(alert("probe")),
      confirm: confirm("probe"),
      prompt: prompt("probe", "default"),
      print: String(window.print()),
    };

    // A nested document or a submitted form would have announced itself long before this.
    const left = 1500 - (performance.now() - began);
    if (left > 0) await sleep(left);
    seen.nested = nested;
    seen.violations = violations;
    seen.location = location.href;
    await report("done", { seen });
  }

  const begin = () =>
    run().catch((error) =>
      window.__SHELL__.core.invoke("probe_report", { stage: "error", error: String(error) }),
    );
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", begin);
  else begin();
})();
