// Round trip of the command bridge as the side bar page sees it.
//
// Runs the real shell with the launcher's real context and page, waits for the page's own first
// `app_version`, then has the page await `app_version` many times in a row (each timed with
// performance.now()) and a few batches of calls in flight together, and send the times back
// through one extra command that only this program grants. The native side times the arrival of
// every measured request too, so the numbers do not rest on the page clock's resolution alone.
//
// Usage: bench_bridge [--calls N] [--batches N] [--width N] [--timeout SECONDS]
// Needs a display; bench/bridge/run provides one.

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
#include "shell/builder.hpp"

namespace qvl {
namespace generated {
const shell::AssetTable& page_files();
}
}  // namespace qvl

namespace {

using namespace qvl;
using Clock = std::chrono::steady_clock;

constexpr std::string_view report_command = "bench_report";

struct Options {
  int calls = 1000;
  int batches = 10;
  int width = 10;
  int timeout_seconds = 120;
};

// What the native side sees while the page measures; main thread only.
struct Observed {
  bool started = false;
  std::vector<Clock::time_point> sequential;  // arrival of each measured sequential call
  std::vector<double> handler_ms;             // time inside the command handler for those
  std::map<int, std::vector<Clock::time_point>> batches;  // arrivals per concurrent batch
};

std::atomic<bool> finished{false};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
  std::size_t count = 0;
  double median = 0, p90 = 0, p99 = 0, min = 0, max = 0, mean = 0;
};

// Nearest-rank percentiles; the median is the middle value (mean of the two for even counts).
Summary summarise(std::vector<double> values) {
  Summary s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto rank = [&](double p) {
    auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * values.size()));
    return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
  };
  const std::size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.p90 = rank(90);
  s.p99 = rank(99);
  s.min = values.front();
  s.max = values.back();
  double total = 0;
  for (double v : values) total += v;
  s.mean = total / n;
  return s;
}

void print_summary(const char* name, const Summary& s) {
  std::printf(
      "%-34s n=%-5zu median %7.3f  p90 %7.3f  p99 %7.3f  min %7.3f  max %8.3f  mean %7.3f ms\n",
      name, s.count, s.median, s.p90, s.p99, s.min, s.max, s.mean);
}

std::vector<double> numbers(const shell::Json& args, const char* key) {
  std::vector<double> out;
  auto found = args.find(key);
  if (found == args.end() || !found->is_array()) return out;
  for (const auto& value : *found)
    if (value.is_number()) out.push_back(value.get<double>());
  return out;
}

double number(const shell::Json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::string page_script(const Options& options) {
  std::string script = R"JS(
(async () => {
  const core = window.__SHELL__.core;
  const calls = @CALLS@, batches = @BATCHES@, width = @WIDTH@;
  const expect = (value) => {
    if (value !== "0.1.2") throw "unexpected app_version reply " + JSON.stringify(value);
  };
  try {
    for (let i = 0; i < 50; i++) expect(await core.invoke("app_version", { bench: "warm" }));
    const times = [];
    const loopStart = performance.now();
    for (let i = 0; i < calls; i++) {
      const start = performance.now();
      expect(await core.invoke("app_version", { bench: "seq" }));
      times.push(performance.now() - start);
    }
    const loop = performance.now() - loopStart;
    const batchTimes = [];
    const overlapStart = performance.now();
    for (let b = 0; b < batches; b++) {
      const start = performance.now();
      const replies = await Promise.all(Array.from({ length: width },
          () => core.invoke("app_version", { bench: "batch", batch: b })));
      replies.forEach(expect);
      batchTimes.push(performance.now() - start);
    }
    const overlap = performance.now() - overlapStart;
    let tick = Infinity;
    for (let i = 0, last = performance.now(); i < 100000 && tick === Infinity; i++) {
      const now = performance.now();
      if (now > last) tick = now - last;
    }
    await core.invoke("bench_report", { times, loop, batchTimes, overlap, tick });
  } catch (error) {
    await core.invoke("bench_report", { error: String(error) });
  }
})();
)JS";
  auto put = [&](std::string_view name, int value) {
    script.replace(script.find(name), name.size(), std::to_string(value));
  };
  put("@CALLS@", options.calls);
  put("@BATCHES@", options.batches);
  put("@WIDTH@", options.width);
  return script;
}

void report(const Options& options, const Observed& seen, const shell::Json& args) {
  if (auto error = args.find("error"); error != args.end()) {
    std::printf("page failed: %s\n", error->dump().c_str());
    return;
  }
  const auto times = numbers(args, "times");
  std::printf("bridge round trip, app_version from the side bar page (%d sequential calls)\n",
              options.calls);
  std::printf("page clock step: %.3f ms\n", number(args, "tick"));
  print_summary("page, per call (performance.now)", summarise(times));
  std::printf("%-34s %.1f ms for %zu calls = %.3f ms per call\n", "page, whole loop",
              number(args, "loop"), times.size(),
              number(args, "loop") / std::max<std::size_t>(1, times.size()));

  std::vector<double> gaps;
  for (std::size_t i = 1; i < seen.sequential.size(); ++i)
    gaps.push_back(ms(seen.sequential[i] - seen.sequential[i - 1]));
  print_summary("native, arrival to next arrival", summarise(gaps));
  if (seen.sequential.size() > 1)
    std::printf("%-34s %.1f ms for %zu round trips = %.3f ms per call\n", "native, whole loop",
                ms(seen.sequential.back() - seen.sequential.front()), gaps.size(),
                ms(seen.sequential.back() - seen.sequential.front()) / gaps.size());
  print_summary("native, inside the command handler", summarise(seen.handler_ms));

  const auto batch_times = numbers(args, "batchTimes");
  std::printf("%d calls, %d in flight at once (Promise.all batches)\n",
              options.batches * options.width, options.width);
  print_summary("page, per batch", summarise(batch_times));
  std::printf("%-34s %.1f ms = %.3f ms per call\n", "page, all batches", number(args, "overlap"),
              number(args, "overlap") / std::max(1, options.batches * options.width));
  std::vector<double> spans;
  std::size_t arrived = 0;
  for (const auto& [batch, arrivals] : seen.batches) {
    arrived += arrivals.size();
    if (arrivals.size() > 1) spans.push_back(ms(arrivals.back() - arrivals.front()));
  }
  std::printf("native: %zu batch calls arrived; first to last arrival within a batch:\n", arrived);
  print_summary("native, batch arrival span", summarise(spans));
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) continue;
    if (!std::strcmp(argv[i], "--calls")) options.calls = value;
    if (!std::strcmp(argv[i], "--batches")) options.batches = value;
    if (!std::strcmp(argv[i], "--width")) options.width = value;
    if (!std::strcmp(argv[i], "--timeout")) options.timeout_seconds = value;
  }
  return options;
}

// The side bar window and view exactly as the launcher makes them, without the site view and
// tray, so that nothing but the page talks to the bridge.
Status create_bar(shell::App& app) {
  auto created = create_main_window_and_bar(app);
  if (!created) return fail(created.error());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "cannot initialise libsodium\n");
    return 1;
  }
  const Options options = parse_options(argc, argv);

  static os::PosixOs os_services;
  static fivem::LaunchDebounce launch_debounce;
  const LauncherServices services{&os_services, &launch_debounce};
  static Observed seen;

  shell::AppContext context = generated_context(shell::AssetProvider(generated::page_files()));
  // This program's own copy of the permission set gets the one extra grant for its report.
  context.permissions.allowed[std::string(report_command)] = {
      shell::CommandGrant{true, "", {}, {std::string(bar_label)}}};

  shell::Builder builder;
  builder.invoke_handler([services, options](shell::InvokeRequest& request) {
    shell::App& app = *request.app;
    if (request.command == report_command) {
      report(options, seen, request.args);
      std::fflush(stdout);
      const bool failed = request.args.contains("error");
      request.responder.reply(shell::Json(nullptr));
      finished = true;
      app.request_exit(failed ? 1 : 0);
      return true;
    }
    if (request.command != "app_version") return dispatch_command(request, services);

    const auto arrived = Clock::now();
    const auto tag = request.args.value("bench", std::string());
    if (tag.empty() && !seen.started) {
      // The page's own first call: it has loaded and the bridge works; start measuring.
      seen.started = true;
      app.post_to_main([&app, options] {
        if (auto bar = app.webview(bar_label)) (void)bar->evaluate_script(page_script(options));
      });
    }
    const bool handled = dispatch_command(request, services);
    if (tag == "seq") {
      seen.sequential.push_back(arrived);
      seen.handler_ms.push_back(ms(Clock::now() - arrived));
    } else if (tag == "batch") {
      seen.batches[request.args.value("batch", -1)].push_back(arrived);
    }
    return handled;
  });
  builder.setup([options](shell::App& app) -> Status {
    if (auto status = create_bar(app); !status) return status;
    std::thread([&app, seconds = options.timeout_seconds] {
      for (int i = 0; i < seconds * 10 && !finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (finished) return;
      std::fprintf(stderr, "no report from the page within %d s\n", seconds);
      app.request_exit(2);
    }).detach();
    return {};
  });

  Error error = shell::run_application(std::move(builder), std::move(context));
  std::fprintf(stderr, "cannot run the shell: %s\n", error.text.c_str());
  return 1;
}
