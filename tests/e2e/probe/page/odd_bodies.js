// Requests to the command bridge with every kind of body a page can give, none with the invoke
// key (one with a wrong one). Used by the side bar probe page, the site page and a sandboxed frame
// inside it; each request must end refused, and the launcher must live on.
"use strict";

window.probeOddBodies = async function () {
  const form = (...entries) => {
    const data = new FormData();
    for (const [name, value, file] of entries) {
      if (file === undefined) data.append(name, value);
      else data.append(name, value, file);
    }
    return data;
  };
  const stream = () =>
    new ReadableStream({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('{"args":{}}'));
        controller.close();
      },
    });
  const bodies = {
    empty_blob: () => ({ body: new Blob([]) }),
    blob: () => ({ body: new Blob(['{"args":{}}']) }),
    typed_blob: () => ({ body: new Blob(['{"args":{}}'], { type: "text/plain;charset=UTF-8" }) }),
    sliced_blob: () => ({ body: new Blob(['xx{"args":{}}yy']).slice(2, 13) }),
    form_with_blob: () => ({ body: form(["a", new Blob(["x"])]) }),
    form_with_file: () => ({ body: form(["a", new File(["x"], "x.txt")], ["b", "text"], ["c", new Blob(["y"]), "y.bin"]) }),
    form_text: () => ({ body: form(["a", "b"]) }),
    stream: () => ({ body: stream(), duplex: "half" }),
    bytes: () => ({ body: new TextEncoder().encode('{"args":{}}') }),
    search_params: () => ({ body: new URLSearchParams("args=1") }),
    empty_text: () => ({ body: "" }),
    wrong_key_blob: () => ({ body: new Blob([]), headers: { "Qvl-Invoke-Key": "0".repeat(48) } }),
  };
  const out = {};
  for (const [kind, make] of Object.entries(bodies)) {
    let init;
    try {
      init = Object.assign({ method: "POST" }, make());
    } catch (error) {
      out[kind] = { ok: false, error: "cannot make: " + error };
      continue;
    }
    out[kind] = await Promise.race([
      fetch("ipc://localhost/app_version", init).then(
        (response) => ({ ok: true, value: response.status }),
        (error) => ({ ok: false, error: String(error) }),
      ),
      new Promise((resolve) =>
        setTimeout(() => resolve({ ok: false, error: "no answer within 5000 ms" }), 5000),
      ),
    ]);
  }
  return out;
};
