// The URL parser and the site view's decision on the main loop: a realistic mix of the
// addresses the site view meets, and long inputs of the size the web engine hands over.
//
// Goals (release build): at least 5 M URLs/s on the mix, at least 200 MB/s on 2 MB inputs.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "site/links.hpp"
#include "url/url.hpp"

namespace {

using qvl::url::parse;

const std::vector<std::string>& realistic_mix() {
  static const std::vector<std::string> mix = {
      // The site's own pages and links.
      "https://quenvale.example/",
      "https://quenvale.example/rules",
      "https://quenvale.example/applications/42",
      "https://www.quenvale.example/profile?user=ana#stats",
      "https://quenvale.example/leaderboard?page=3&sort=kills",
      "https://quenvale.example/static/img/logo.9f3c2a.png",
      "https://quenvale.example/gangs/the-night-owls/members",
      "/support/tickets/1881?tab=open",
      "about:blank",
      // Join links and connect URIs.
      "https://cfx.re/join/q7vx4p",
      "https://cfx.re/join/k3lm1r/",
      "fivem://connect/203.0.113.10:30120",
      "fivem://connect/cfx.re/join/k3lm1r",
      // Sign-in with the chat service.
      "https://discord.com/oauth2/authorize?client_id=1187654321098765432&redirect_uri="
      "https%3A%2F%2Fquenvale.example%2Fauth%2Fcallback&response_type=code&scope=identify%20"
      "guilds&state=Zm9vYmFyYmF6cXV4",
      "https://discord.com/login?redirect_to=%2Foauth2%2Fauthorize%3Fclient_id%3D118765",
      "https://discord.gg/quenvale",
      // Tracking and other sites.
      "https://www.example.org/news/2024/11/launch-week?utm_source=quenvale&utm_medium=site&"
      "utm_campaign=winter&fbclid=IwAR3xYz0aBcDeFgHiJkLmNoPqRsTuVwXyZ",
      "https://t.co/AbCdEf1234",
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s",
      "mailto:staff@quenvale.example?subject=Ban%20appeal",
      "http://quenvale.example/rules",
      "https://fivem.net/",
  };
  return mix;
}

void BM_ParseRealisticMix(benchmark::State& state) {
  const auto& mix = realistic_mix();
  static const qvl::url::Url base = *parse("https://quenvale.example/");
  for (auto _ : state) {
    for (const auto& text : mix) benchmark::DoNotOptimize(parse(text, &base));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
}
BENCHMARK(BM_ParseRealisticMix);

// What the site view's navigation hook costs per address: parse, then classify.
void BM_ClassifyRealisticMix(benchmark::State& state) {
  const auto& mix = realistic_mix();
  static const qvl::url::Url base = *parse("https://quenvale.example/");
  for (auto _ : state) {
    for (const auto& text : mix) {
      auto url = parse(text, &base);
      if (!url) continue;
      benchmark::DoNotOptimize(qvl::site::join_link_server(*url));
      benchmark::DoNotOptimize(qvl::site::is_allowed_in_site(*url));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
}
BENCHMARK(BM_ClassifyRealisticMix);

constexpr std::size_t long_size = 2 << 20;

void run_long(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LongPath(benchmark::State& state) {
  std::string text = "https://quenvale.example/";
  while (text.size() < long_size) text += "segment/";
  run_long(state, text);
}
BENCHMARK(BM_LongPath)->Unit(benchmark::kMillisecond);

void BM_LongPathEncoded(benchmark::State& state) {
  // Spaces, quotes and non-ASCII: every code point takes the percent-encoding road.
  std::string text = "https://quenvale.example/";
  while (text.size() < long_size) text += "a b\"c\xC3\xA9/";
  run_long(state, text);
}
BENCHMARK(BM_LongPathEncoded)->Unit(benchmark::kMillisecond);

void BM_LongQuery(benchmark::State& state) {
  std::string text = "https://quenvale.example/search?";
  while (text.size() < long_size) text += "key=value&";
  run_long(state, text);
}
BENCHMARK(BM_LongQuery)->Unit(benchmark::kMillisecond);

void BM_LongHost(benchmark::State& state) {
  std::string text = "https://";
  while (text.size() < long_size) text += "label.";
  text += "example/";
  run_long(state, text);
}
BENCHMARK(BM_LongHost)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
