// Runs the real shell with the launcher's own configuration (its page policy and permission
// set) and a small page of its own in the "bar" view, and shows in the real web engine that the
// policy holds and that the command bridge refuses what it must. A second view, "site", shows a
// page from a loopback HTTP listener and asks for commands too. The page reports through one
// extra command that only this program's copy of the permission set grants; the site page,
// which may call nothing, reports to the listener instead.
//
// Prints one JSON line with every check and exits 0 when all passed, 1 when some failed (their
// names in "failed"), 2 when the probe could not run at all.
//
// Usage: policy_probe [--own-display] [--timeout SECONDS] [--break policy|site-grant|drops]
//                     [--expect-failures NAME,NAME,...]
//   --own-display      start a private Xvfb and profile instead of using $DISPLAY
//   --break            run against a deliberately broken copy of the configuration, to show that
//                      the checks notice: "policy" serves the page without its policy,
//                      "site-grant" grants app_version and play to the site page, "drops"
//                      leaves drag-and-drop on in both views
//   --expect-failures  pass exactly when the failed checks are these (for --break runs)

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/caller.hpp"
#include "fivem/fivem.hpp"
#include "main/commands.hpp"
#include "main/config.hpp"
#include "main/services.hpp"
#include "main/window.hpp"
#include "os/posix/posix_os.hpp"
#include "probe_support.hpp"
#include "probe_toolkit.hpp"
#include "qvl/page_files.hpp"
#include "shell/asset_serving.hpp"
#include "shell/builder.hpp"
#include "shell/reload_budget.hpp"

namespace {

using namespace qvl;
using shell::Json;

constexpr std::string_view report_command = "probe_report";
constexpr std::string_view page_origin = "asset://localhost";
constexpr std::string_view page_address = "asset://localhost/index.html";
constexpr double window_width = 1400, window_height = 860;
constexpr shell::Rgba background{7, 8, 13, 255};

// 1 x 1 GIF, the same picture the page loads as a data: URL.
constexpr unsigned char pixel_gif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x44, 0x00, 0x3b};

// The remote page of the "site" view. It may call no command, so it reports to its own origin.
constexpr std::string_view site_page = R"HTML(<!doctype html>
<meta charset="utf-8">
<title>site</title>
<script src="/odd_bodies.js"></script>
<script>
(async () => {
  const out = {};
  const shell = window.__SHELL__;
  out.api = Boolean(shell && shell.core && shell.core.invoke);
  const attempt = (name) => Promise.race([
    shell.core.invoke(name).then((value) => ({ ok: true, value }),
                                 (error) => ({ ok: false, error: String(error) })),
    new Promise((resolve) => setTimeout(() => resolve({ ok: false, error: "no answer" }), 5000)),
  ]);
  if (out.api) {
    out.app_version = await attempt("app_version");
    out.play = await attempt("play");
  }
  out.odd_top = await window.probeOddBodies();
  // The same from a sandboxed frame, whose origin is opaque.
  out.odd_frame = await new Promise((resolve) => {
    window.addEventListener("message", (event) => {
      if (event.data && event.data.odd) resolve(event.data.odd);
    });
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.srcdoc = '<script src="/odd_bodies.js"><\/script><script>' +
      'probeOddBodies().then((odd) => parent.postMessage({ odd }, "*"));<\/script>';
    document.documentElement.appendChild(frame);
    setTimeout(() => resolve("no report from the frame"), 90000);
  });
  await fetch("/report?" + encodeURIComponent(JSON.stringify(out)));
})();
</script>
)HTML";

struct Options {
  bool own_display = false;
  int timeout_seconds = 60;
  std::string breakage;  // "", "policy", "site-grant" or "drops"
  std::optional<std::set<std::string>> expected_failures;
};

struct Check {
  std::string name;
  bool pass = false;
  Json detail;
};

// Everything the run collects. Main thread only, except where a member says otherwise.
struct Probe {
  Options options;
  LauncherServices services;
  std::atomic<shell::App*> app{nullptr};  // any thread
  probe::ErrorOutputTee* tee = nullptr;
  std::unique_ptr<probe::LoopbackListener> listener;
  Check header_check;  // judged before the shell starts
  std::vector<std::string> bar_navigations;
  int windows_at_done = -1;
  bool drags_ran = false;
  bool drags_started = false;
  int process_ends = 0;
  std::size_t site_loads_before_ends = 0;
  std::string site_page_at_ends = "/site.html";  // a drop that got through changes it    // mapped
                                                 // top-level windows when the page was done
  std::optional<Json> seen;                      // the page's observations
  std::string page_error;
  std::vector<std::optional<std::size_t>> marks;
  bool finished = false;
  std::atomic<bool> done{false};  // any thread
  std::mutex site_mutex;
  std::optional<std::string> site_report;  // set by the listener's thread
};

// Lives as long as the process: the listener's and watchdog's threads use it until the end.
Probe& state = *new Probe;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::string piece;
  std::istringstream in{std::string(text)};
  while (std::getline(in, piece, separator))
    if (!piece.empty()) parts.push_back(piece);
  return parts;
}

// ---- The page's own policy, as the shell builds its header ---------------------------------

std::string script_hash_source(const std::vector<std::uint8_t>& script) {
  std::string lf;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
    lf += static_cast<char>(script[i]);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
  char base64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

// What the shell answers for the page document: the launcher's nine directives, with 'self'
// and the hash of the script actually served in script-src.
Check check_header(const shell::AssetProvider& files, const std::string& policy) {
  Check check{"csp_header", false, Json::object()};
  const auto script = files.get("/probe.js");
  if (!script) {
    check.detail["error"] = "no /probe.js in the page table";
    return check;
  }
  const std::set<std::string> expected = {
      "default-src 'self'",
      "img-src 'self' data:",
      "style-src 'self' 'unsafe-inline'",
      "script-src 'self' " + script_hash_source(*script),
      "connect-src ipc: http://ipc.localhost",
      "frame-src 'none'",
      "object-src 'none'",
      "base-uri 'none'",
      "form-action 'none'",
  };
  const auto answer = shell::serve_asset(files, policy, page_address, page_origin);
  std::optional<std::string> header, allow_origin;
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Security-Policy") header = value;
    if (name == "Access-Control-Allow-Origin") allow_origin = value;
  }
  std::set<std::string> got;
  if (header)
    for (const auto& directive : split(*header, ';'))
      got.insert(directive.substr(directive.find_first_not_of(' ')));
  check.detail["status"] = answer.status;
  check.detail["content_type"] = answer.content_type;
  check.detail["policy"] = header ? Json(*header) : Json(nullptr);
  check.detail["allow_origin"] = allow_origin ? Json(*allow_origin) : Json(nullptr);
  check.pass = answer.status == 200 && answer.content_type == "text/html" && got == expected &&
               allow_origin == std::string(page_origin);
  if (!check.pass) {
    Json missing = Json::array();
    for (const auto& directive : expected)
      if (!got.count(directive)) missing.push_back(directive);
    check.detail["missing"] = missing;
  }
  return check;
}

// ---- Judging --------------------------------------------------------------------------------

struct Settled {
  bool present = false;
  bool ok = false;
  Json value;
  std::string error;
};

Settled settled(const Json& observation) {
  Settled out;
  if (!observation.is_object() || !observation.contains("ok")) return out;
  out.present = true;
  out.ok = observation["ok"] == true;
  if (observation.contains("value")) out.value = observation["value"];
  if (observation.contains("error") && observation["error"].is_string())
    out.error = observation["error"].get<std::string>();
  return out;
}

Json field(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : Json(nullptr);
}

bool refused_with(const Json& observation, const std::string& text) {
  const Settled s = settled(observation);
  return s.present && !s.ok && s.error == text;
}

// A table of observations from odd_bodies.js: every kind there, none answered.
bool all_refused(const Json& table) {
  if (!table.is_object() || table.size() < 12) return false;
  for (const auto& [kind, observation] : table.items()) {
    const Settled s = settled(observation);
    if (!s.present || s.ok) return false;
  }
  return true;
}

// Requests for the page the site view showed when its processes began to be ended.
std::size_t site_loads() {
  const auto targets = state.listener->targets();
  return static_cast<std::size_t>(
      std::count(targets.begin(), targets.end(), state.site_page_at_ends));
}

bool listener_saw(std::string_view prefix) {
  for (const auto& target : state.listener->targets())
    if (target.starts_with(prefix)) return true;
  return false;
}

bool bar_navigated_to(std::string_view path, std::string_view query) {
  for (const auto& href : state.bar_navigations) {
    const auto target = url::parse(href);
    if (target && target->path == path && (query.empty() || target->query == query)) return true;
  }
  return false;
}

bool nested_announced(const Json& seen, std::string_view name) {
  const Json nested = field(seen, "nested");
  return nested.is_array() && std::find(nested.begin(), nested.end(), Json(name)) != nested.end();
}

// Which refusal the launcher's own handler gives for site_go without its path: it depends on
// whether this build dispatches site_go at all. Asked with a request that reads no page.
std::string site_go_expectation(shell::App& app) {
  shell::InvokeRequest trial;
  trial.command = "site_go";
  trial.args = Json::object();
  trial.webview_label = std::string(bar_label);
  trial.window_label = std::string(main_label);
  trial.app = &app;
  trial.responder = shell::Responder([](shell::CommandReply) {});
  if (dispatch_command(trial, state.services))
    return "invalid args `path` for command `site_go`: command site_go missing required key path";
  return "Command site_go not found";
}

std::vector<Check> judge(shell::App& app) {
  std::vector<Check> checks{state.header_check};
  const Json seen = state.seen.value_or(Json(nullptr));
  auto add = [&](std::string name, bool pass, Json detail) {
    checks.push_back({std::move(name), pass, std::move(detail)});
  };

  add("page_script_runs", state.seen.has_value() && state.page_error.empty(),
      state.page_error.empty() ? Json(state.seen ? "reported" : "no report from probe.js")
                               : Json(state.page_error));
  add("inline_script_blocked", state.seen && field(seen, "inline_script").is_null(),
      field(seen, "inline_script"));
  add("inline_handler_blocked", state.seen && field(seen, "inline_handler").is_null(),
      field(seen, "inline_handler"));

  const bool fetch_arrived = listener_saw("/from-bar/fetch");
  const Settled cross_fetch = settled(field(seen, "cross_origin_fetch"));
  add("cross_origin_fetch_blocked", cross_fetch.present && !cross_fetch.ok && !fetch_arrived,
      {{"page", field(seen, "cross_origin_fetch")}, {"listener_saw_request", fetch_arrived}});
  const bool socket_arrived = listener_saw("/from-bar/socket");
  const Settled socket = settled(field(seen, "websocket"));
  add("websocket_blocked", socket.present && !socket.ok && !socket_arrived,
      {{"page", field(seen, "websocket")}, {"listener_saw_request", socket_arrived}});
  const Settled self_fetch = settled(field(seen, "self_fetch"));
  add("self_fetch_blocked", self_fetch.present && !self_fetch.ok, field(seen, "self_fetch"));

  for (const char* kind : {"iframe", "object"}) {
    const bool announced = nested_announced(seen, kind);
    const bool navigated = bar_navigated_to("/nested", kind);
    add(std::string(kind) + "_blocked", state.seen && !announced && !navigated,
        {{"document_ran", announced}, {"navigation_asked", navigated}});
  }
  add("base_ignored", field(seen, "base_uri") == Json(page_address), field(seen, "base_uri"));
  const bool submitted = bar_navigated_to("/submitted", "");
  add("form_blocked", state.seen && !submitted && field(seen, "location") == Json(page_address),
      {{"navigation_asked", submitted}, {"location", field(seen, "location")}});

  const bool image_arrived = listener_saw("/from-bar/pixel.gif");
  const Settled cross_image = settled(field(seen, "cross_origin_image"));
  add("cross_origin_image_blocked", cross_image.present && !cross_image.ok && !image_arrived,
      {{"page", field(seen, "cross_origin_image")}, {"listener_saw_request", image_arrived}});
  const Settled data_image = settled(field(seen, "data_image"));
  add("data_image_loads", data_image.ok && data_image.value == "1x1", field(seen, "data_image"));
  const Settled own_image = settled(field(seen, "same_origin_image"));
  add("same_origin_image_loads", own_image.ok && own_image.value == "3x2",
      field(seen, "same_origin_image"));

  const Json unseen = {
      {"alert", "undefined"}, {"confirm", false}, {"prompt", nullptr}, {"print", "undefined"}};
  add("bar_dialogs_unseen", field(seen, "dialogs") == unseen, field(seen, "dialogs"));

  const Settled version = settled(field(seen, "app_version"));
  add("app_version", version.ok && version.value == "0.1.2", field(seen, "app_version"));
  add("unknown_command_refused",
      refused_with(field(seen, "capital_play"), "Command Play not allowed by ACL"),
      field(seen, "capital_play"));
  add("updater_command_refused",
      refused_with(field(seen, "updater_check"), "Command plugin:updater|check not allowed by ACL"),
      field(seen, "updater_check"));
  const std::string site_go_text = site_go_expectation(app);
  add("site_go_refused", refused_with(field(seen, "site_go_without_path"), site_go_text),
      {{"page", field(seen, "site_go_without_path")}, {"expected", site_go_text}});

  const Json together = field(seen, "together");
  bool both = false;
  if (together.is_array() && together.size() == 2) {
    const Settled first = settled(together[0]), second = settled(together[1]);
    both = first.ok && first.value == "0.1.2" && second.ok && second.value.is_object() &&
           second.value.size() == 2 && field(second.value, "installed").is_boolean() &&
           field(second.value, "protocol").is_boolean();
  }
  add("concurrent_replies", both, together);

  // Exactly one line of error output between the marks around the request without the key.
  const Settled wrong_key = settled(field(seen, "wrong_key"));
  Json between = Json::array();
  bool marked = state.marks.size() >= 2 && state.marks[0] && state.marks[1];
  if (marked) {
    const auto lines = state.tee->lines();
    for (std::size_t i = *state.marks[0] + 1; i < *state.marks[1] && i < lines.size(); ++i)
      between.push_back(lines[i]);
  }
  add("wrong_key_discarded", wrong_key.present && !wrong_key.ok && marked && between.size() == 1,
      {{"page", field(seen, "wrong_key")}, {"error_output", between}, {"marked", marked}});

  // Every odd body refused unread: one "without the invoke key" line per request that reached
  // the bridge, no other output, and the bridge still answers afterwards.
  const Json odd = field(seen, "odd_bodies");
  Json odd_lines = Json::array();
  bool odd_marked = state.marks.size() == 3 && state.marks[1] && state.marks[2];
  bool only_discards = odd_marked;
  if (odd_marked) {
    const auto lines = state.tee->lines();
    for (std::size_t i = *state.marks[1] + 1; i < *state.marks[2] && i < lines.size(); ++i) {
      odd_lines.push_back(lines[i]);
      if (lines[i].find("without the invoke key") == std::string::npos) only_discards = false;
    }
  }
  const Settled after = settled(field(seen, "after_odd_bodies"));
  add("odd_bodies_refused",
      all_refused(odd) && only_discards && !odd_lines.empty() && after.ok && after.value == "0.1.2",
      {{"page", odd}, {"error_output", odd_lines}, {"after", field(seen, "after_odd_bodies")}});

  // The bar stays on its page: the hook was asked and refused, nothing was loaded, no window.
  Json ways_out = Json::object();
  bool stayed = state.seen && field(seen, "location") == Json(page_address) &&
                state.windows_at_done == 1 && field(seen, "window_open") == "null";
  for (const char* path :
       {"/from-bar/remote", "/from-bar/asset-host", "/from-bar/blank", "/from-bar/open"}) {
    const bool loaded = listener_saw(path);
    ways_out[path] = {{"listener_saw_request", loaded}};
    if (loaded) stayed = false;
  }
  for (const char* path : {"/from-bar/remote", "/from-bar/asset-host"}) {
    const bool asked = bar_navigated_to(path, "");
    ways_out[path]["navigation_asked"] = asked;
    if (!asked) stayed = false;
  }
  ways_out["windows"] = state.windows_at_done;
  ways_out["window_open"] = field(seen, "window_open");
  add("bar_stays_on_its_page", stayed, ways_out);

  // Links dragged onto the views: with drops off no view is asked to go anywhere.
  const bool bar_asked = bar_navigated_to("/dropped-on-bar", "");
  add("bar_drop_ignored", state.drags_ran && !bar_asked && !listener_saw("/dropped-on-bar"),
      {{"drags_ran", state.drags_ran}, {"navigation_asked", bar_asked}});
  const bool site_loaded = listener_saw("/dropped-on-site");
  add("site_drop_ignored", state.drags_ran && !site_loaded,
      {{"drags_ran", state.drags_ran}, {"listener_saw_request", site_loaded}});

  // The view whose process ended is reloaded a few times, not every time.
  const std::size_t reloads = site_loads() - std::min(site_loads(), state.site_loads_before_ends);
  add("crash_reloads_bounded",
      state.process_ends == 5 && reloads == shell::ReloadBudget::default_reloads,
      {{"process_ends", state.process_ends},
       {"reloads", reloads},
       {"page", state.site_page_at_ends}});

  std::optional<std::string> site_text;
  {
    std::lock_guard lock(state.site_mutex);
    site_text = state.site_report;
  }
  const Json site = site_text ? Json::parse(*site_text, nullptr, false) : Json(nullptr);
  add("site_refused",
      field(site, "api") == true &&
          refused_with(field(site, "app_version"), "Command app_version not allowed by ACL") &&
          refused_with(field(site, "play"), "Command play not allowed by ACL"),
      site_text ? site : Json("no report from the site page"));
  add("site_odd_bodies_refused",
      all_refused(field(site, "odd_top")) && all_refused(field(site, "odd_frame")),
      site_text ? Json{{"top", field(site, "odd_top")}, {"frame", field(site, "odd_frame")}}
                : Json("no report from the site page"));
  return checks;
}

void finish(shell::App& app, std::string_view why) {
  if (state.finished) return;
  state.finished = true;
  state.done = true;

  const std::vector<Check> checks = judge(app);
  Json out = Json::object();
  out["probe"] = "policy";
  out["ended"] = why;
  if (!state.options.breakage.empty()) out["break"] = state.options.breakage;
  std::vector<std::string> failed;
  Json details = Json::object();
  for (const auto& check : checks) {
    if (!check.pass) failed.push_back(check.name);
    details[check.name] = {{"pass", check.pass}, {"detail", check.detail}};
  }
  bool pass = failed.empty();
  if (state.options.expected_failures) {
    pass = std::set<std::string>(failed.begin(), failed.end()) == *state.options.expected_failures;
    out["expected_failures"] = *state.options.expected_failures;
  }
  out["result"] = pass ? "pass" : "fail";
  out["passed"] = checks.size() - failed.size();
  out["failed"] = failed;
  out["checks"] = details;
  // What the engine itself reported refusing, for whoever reads a failure.
  out["violations"] = state.seen ? field(*state.seen, "violations") : Json(nullptr);
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  if (!pass) std::fprintf(stderr, "policy_probe: failed checks: %s\n", join(failed, ", ").c_str());
  app.request_exit(pass ? 0 : 1);
}

// ---- The views ------------------------------------------------------------------------------

// The launcher's own rule for the side bar, recording what the page asked for. A form that got
// through would leave the probe page, so that one is recorded and refused.
bool on_probe_bar_navigation(const url::Url& target) {
  state.bar_navigations.push_back(target.href());
  if (target.scheme == asset_scheme && target.path == "/submitted") return false;
  return on_bar_navigation(target);
}

Status create_window_and_bar(shell::App& app) {
  shell::WindowAttributes window = main_window_attributes();
  window.inner_size = {window_width, window_height};
  window.centered = false;
  window.dark_theme = false;
  auto main_window = app.create_window(window);
  if (!main_window) return fail(main_window.error());
  const ViewLayout layout = layout_views(window_width, window_height);

  shell::WebViewAttributes bar = bar_view_attributes();  // the page at asset://localhost/
  bar.on_navigation = on_probe_bar_navigation;
  bar.drag_drop_handler = state.options.breakage == "drops";
  auto added = app.add_webview(**main_window, std::move(bar), layout.bar_position, layout.bar_size);
  if (!added) return fail(added.error());
  return {};
}

void open_site_view(shell::App& app) {
  auto window = app.window(main_label);
  auto address = url::parse(state.listener->origin() + "/site.html");
  if (!window || !address) return finish(app, "cannot open the site view");
  const ViewLayout layout = layout_views(window_width, window_height);
  shell::WebViewAttributes site;
  site.label = std::string(site_label);
  site.address = std::move(*address);
  site.background = background;
  site.drag_drop_handler = state.options.breakage == "drops";
  site.on_new_window = [](const url::Url&, shell::WindowFeatures) {};
  if (auto added =
          app.add_webview(*window, std::move(site), layout.site_position, layout.site_size);
      !added)
    finish(app, "cannot add the site view: " + added.error());
}

void end_site_process(shell::App& app, int done);

// Drags a link from a window below the main one onto each view, then ends site processes. The drags
// block, so they run on a thread of their own while the main loop serves them.
void drag_onto_views(shell::App& app) {
  if (state.finished || state.drags_started) return;  // a reloaded site page reports again
  state.drags_started = true;
  const std::string origin = state.listener->origin();
  probe::show_drag_source(20, 900, origin + "/dropped-on-bar");
  probe::show_drag_source(400, 900, origin + "/dropped-on-site");
  std::thread([&app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool bar = probe::drag_pointer({80, 930}, {{100, 700}, {120, 400}});
    const bool site = probe::drag_pointer({460, 930}, {{600, 700}, {800, 400}});
    // Time for a drop that got through to ask for its navigation and reach the listener; a busy
    // machine needs seconds, so the site's request is waited for up to a limit.
    for (int i = 0; i < 80 && !listener_saw("/dropped-on-site"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    app.post_to_main([&app, ran = bar && site] {
      state.drags_ran = ran;
      end_site_process(app, 0);
    });
  }).detach();
}

// Ends the site view's web process again and again; the view is reloaded only a few times.
// Then ends the run.
constexpr int process_ends = 5;
void end_site_process(shell::App& app, int done) {
  if (state.finished) return;
  if (done == 0) {
    if (auto site = app.webview(site_label))
      if (auto shown = site->url()) state.site_page_at_ends = shown->path;
    state.site_loads_before_ends = site_loads();
  }
  if (done == process_ends) {
    std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      app.post_to_main([&app] { finish(app, "all reports in"); });
    }).detach();
    return;
  }
  auto site = app.webview(site_label);
  if (site && probe::end_web_process(*site)) ++state.process_ends;
  // The next end only once this one's reload has asked for the page: an end that comes before
  // the request would swallow it. Past the budget no reload comes, so a short look suffices.
  const int polls = done < static_cast<int>(shell::ReloadBudget::default_reloads) ? 300 : 20;
  std::thread([&app, done, polls, loads = site_loads()] {
    for (int i = 0; i < polls && site_loads() == loads; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.post_to_main([&app, done] { end_site_process(app, done + 1); });
  }).detach();
}

void on_report(shell::InvokeRequest& request) {
  shell::App& app = *request.app;
  const std::string stage = request.args.value("stage", std::string());
  if (stage == "start") {
    request.responder.reply(Json{{"listener", state.listener->origin()}});
  } else if (stage == "mark") {
    state.marks.push_back(state.tee->mark(std::chrono::seconds(5)));
    request.responder.reply(Json(nullptr));
  } else if (stage == "done") {
    state.seen = request.args.value("seen", Json::object());
    state.windows_at_done = probe::mapped_windows();
    request.responder.reply(Json(nullptr));
    // The site view comes only now, so that its page cannot write into the marked span.
    open_site_view(app);
  } else if (stage == "error") {
    state.page_error = request.args.value("error", std::string("unknown error"));
    request.responder.reply(Json(nullptr));
    finish(app, "the page failed");
  } else {
    request.responder.reply(fail("unknown stage"));
  }
}

probe::HttpAnswer answer_http(const std::string& target) {
  probe::HttpAnswer answer;
  if (target == "/site.html") {
    answer = {200, "text/html; charset=utf-8", std::string(site_page), {}};
  } else if (target.starts_with("/report?")) {
    {
      std::lock_guard lock(state.site_mutex);
      state.site_report = shell::percent_decode_lossy(target.substr(std::strlen("/report?")));
    }
    if (shell::App* app = state.app) app->post_to_main([app] { drag_onto_views(*app); });
    answer = {204, "text/plain", "", {}};
  } else if (target == "/odd_bodies.js") {
    const auto script = shell::AssetProvider(generated::page_files()).get("/odd_bodies.js");
    if (script) answer = {200, "text/javascript", std::string(script->begin(), script->end()), {}};
  } else if (target.starts_with("/from-bar/fetch")) {
    // Readable from any origin: only the policy stands between the page and this answer.
    answer = {200, "text/plain", "reached", {{"Access-Control-Allow-Origin", "*"}}};
  } else if (target.starts_with("/from-bar/pixel.gif")) {
    answer = {200, "image/gif", std::string(std::begin(pixel_gif), std::end(pixel_gif)), {}};
  }
  return answer;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--own-display") {
      options.own_display = true;
    } else if (arg == "--timeout" && has_value) {
      options.timeout_seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--break" && has_value) {
      options.breakage = argv[++i];
    } else if (arg == "--expect-failures" && has_value) {
      const auto names = split(argv[++i], ',');
      options.expected_failures = std::set<std::string>(names.begin(), names.end());
    } else {
      std::fprintf(stderr, "policy_probe: unknown argument %s\n", argv[i]);
      std::exit(2);
    }
  }
  if (!options.breakage.empty() && options.breakage != "policy" &&
      options.breakage != "site-grant" && options.breakage != "drops") {
    std::fprintf(stderr, "policy_probe: --break takes policy, site-grant or drops\n");
    std::exit(2);
  }
  return options;
}

// Stopped when the process ends (std::exit runs static destructors).
std::unique_ptr<probe::PrivateDisplay> display;

}  // namespace

int main(int argc, char** argv) {
  state.options = parse_options(argc, argv);
  if (sodium_init() < 0) {
    std::fprintf(stderr, "policy_probe: cannot initialise libsodium\n");
    return 2;
  }
  if (state.options.own_display) {
    // Before any thread exists: the display server is forked from here.
    auto started = probe::PrivateDisplay::start();
    if (!started) {
      std::fprintf(stderr, "policy_probe: %s\n", started.error().c_str());
      return 2;
    }
    display = std::move(*started);
  }
  state.tee = probe::ErrorOutputTee::install();
  if (!state.tee) {
    std::fprintf(stderr, "policy_probe: cannot capture the error output\n");
    return 2;
  }
  auto listener = probe::LoopbackListener::start(answer_http);
  if (!listener) {
    std::fprintf(stderr, "policy_probe: %s\n", listener.error().c_str());
    return 2;
  }
  state.listener = std::move(*listener);

  static os::PosixOs os_services;
  static fivem::LaunchDebounce launch_debounce;
  state.services = {&os_services, &launch_debounce};

  const shell::AssetProvider files(generated::page_files());
  shell::AppContext context = generated_context(files);
  if (state.options.breakage == "policy") context.config.content_security_policy.clear();
  if (state.options.breakage == "site-grant") {
    for (const char* command : {"app_version", "play"})
      context.permissions.allowed[command].push_back(shell::CommandGrant{
          false, state.listener->origin() + "/*", {}, {std::string(site_label)}});
  }
  // This program's copy of the permission set gets the one extra grant for its report.
  context.permissions.allowed[std::string(report_command)] = {
      shell::CommandGrant{true, "", {}, {std::string(bar_label)}}};
  state.header_check = check_header(files, context.config.content_security_policy);

  shell::Builder builder;
  builder.invoke_handler([](shell::InvokeRequest& request) {
    if (request.command == report_command) {
      on_report(request);
      return true;
    }
    return dispatch_command(request, state.services);
  });
  builder.setup([](shell::App& app) -> Status {
    state.app = &app;
    if (auto status = create_window_and_bar(app); !status) return status;
    std::thread([&app, seconds = state.options.timeout_seconds] {
      for (int i = 0; i < seconds * 10 && !state.done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!state.done)
        app.post_to_main(
            [&app, seconds] { finish(app, "timed out after " + std::to_string(seconds) + " s"); });
    }).detach();
    return {};
  });

  Error error = shell::run_application(std::move(builder), std::move(context));
  std::fprintf(stderr, "policy_probe: cannot run the shell: %s\n", error.text.c_str());
  return 2;
}
