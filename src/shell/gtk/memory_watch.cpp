#include "shell/gtk/memory_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

namespace qvl::shell::gtk {
namespace {

// Bounds on the walk, so a process that starts children without end cannot hold the watch up.
constexpr std::size_t most_processes = 256;
constexpr int deepest = 6;
// How long a new process is looked at often while it is not yet the program it will run.
constexpr std::chrono::seconds settling_time{1};

// A small /proc file, read whole; empty when the process is gone.
std::string read_small(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0 || text.size() > 64 * 1024) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

void append_numbers(std::string_view text, std::vector<int>& out) {
  while (!text.empty()) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    int value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) break;
    out.push_back(value);
    text.remove_prefix(static_cast<std::size_t>(at - text.data()));
  }
}

// The children of every thread of `pid`: a process's children hang off the thread that started
// them.
void children_of(int pid, std::vector<int>& out) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    append_numbers(read_small(tasks + "/" + entry->d_name + "/children"), out);
  }
  closedir(dir);
}

bool is_zombie(std::string_view status) {
  const auto at = status.find("\nState:\t");
  return at != std::string_view::npos && status.substr(at + 8, 1) == "Z";
}

// Through the system calls themselves: this C library's header declares them without C linkage.
int open_pidfd(int pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
bool kill_by_pidfd(int pidfd) {
  return syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
}

std::uint64_t mib_of(std::uint64_t bytes) {
  return bytes >> 20;
}

}  // namespace

MemoryWatch::MemoryWatch(int root, ProcessMemoryLimits limits, Report report)
    : root_(root), limits_(limits), report_(std::move(report)) {
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    std::perror("memory watch: eventfd");
    return;
  }
  thread_ = std::thread([this] { run(); });
}

MemoryWatch::~MemoryWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  for (auto& [pid, tracked] : tracked_) close(tracked.pidfd);
  if (stop_fd_ >= 0) close(stop_fd_);
}

// Every engine process below the root with what it holds now. The sandbox's own processes
// stand between the launcher and the web processes; engine processes start none, so the walk
// does not look into them.
std::vector<ProcessFigure> MemoryWatch::look() {
  std::vector<ProcessFigure> figures;
  unsettled_ = false;
  std::map<int, std::chrono::steady_clock::time_point> starting;
  const auto now = std::chrono::steady_clock::now();
  std::vector<int> level{root_};
  std::size_t seen = 0;
  for (int depth = 0; depth < deepest && !level.empty() && seen < most_processes; ++depth) {
    std::vector<int> below;
    for (int pid : level) children_of(pid, below);
    level.clear();
    for (int pid : below) {
      if (++seen > most_processes) break;
      const std::string status = read_small("/proc/" + std::to_string(pid) + "/status");
      if (status.empty() || is_zombie(status)) continue;
      const auto name = name_from_status(status);
      const EngineProcess kind = name ? engine_process_kind(*name) : EngineProcess::other;
      if (kind == EngineProcess::other) {
        // Still under the launcher's own name: started, but not yet the program it will run.
        // Looked at again at once for a moment only: a child may also keep that name.
        if (name && *name == root_name_) {
          const auto first = starting_.try_emplace(pid, now).first->second;
          starting[pid] = first;
          if (now - first < settling_time) unsettled_ = true;
        }
        level.push_back(pid);
        continue;
      }
      const auto bytes = held_bytes_from_status(status);
      if (!bytes) continue;
      if (!tracked_.count(pid)) {
        const int pidfd = open_pidfd(pid);
        if (pidfd < 0) continue;  // already gone
        tracked_[pid] = Tracked{pidfd, kind};
        if (kind == EngineProcess::network)
          report_({MemoryWatchEvent::Kind::network_started, pid, kind, 0});
      }
      figures.push_back({pid, kind, *bytes});
    }
  }
  starting_ = std::move(starting);
  return figures;
}

void MemoryWatch::end_over_limit(const std::vector<ProcessFigure>& figures) {
  for (int pid : processes_over_limit(figures, limits_)) {
    const auto figure = std::find_if(figures.begin(), figures.end(),
                                     [pid](const ProcessFigure& f) { return f.pid == pid; });
    const auto tracked = tracked_.find(pid);
    // Once: a large process takes a moment to give its memory back.
    if (tracked == tracked_.end() || figure == figures.end() || tracked->second.ended) continue;
    if (!kill_by_pidfd(tracked->second.pidfd)) continue;
    tracked->second.ended = true;
    const bool web = figure->kind == EngineProcess::web;
    std::fprintf(stderr, "memory: ended the %s process %d holding %llu MiB (limit %llu MiB)\n",
                 web ? "web" : "network", pid,
                 static_cast<unsigned long long>(mib_of(figure->bytes)),
                 static_cast<unsigned long long>(mib_of(web ? limits_.web : limits_.network)));
    report_({MemoryWatchEvent::Kind::ended_over_limit, pid, figure->kind, figure->bytes});
  }
}

void MemoryWatch::forget_ended(const std::vector<int>& ended) {
  for (int pid : ended) {
    auto tracked = tracked_.find(pid);
    if (tracked == tracked_.end()) continue;
    const EngineProcess kind = tracked->second.kind;
    close(tracked->second.pidfd);
    tracked_.erase(tracked);
    if (kind == EngineProcess::network)
      report_({MemoryWatchEvent::Kind::network_ended, pid, kind, 0});
  }
}

void MemoryWatch::run() {
  pthread_setname_np(pthread_self(), "memory watch");
  const std::string status = read_small("/proc/" + std::to_string(root_) + "/status");
  root_name_ = std::string(name_from_status(status).value_or(""));
  std::vector<pollfd> waits;
  std::vector<int> pids;
  for (;;) {
    const auto figures = look();
    end_over_limit(figures);
    // Sleeps until the next look, or until a watched process ends or the watch is stopped.
    waits.assign(1, pollfd{stop_fd_, POLLIN, 0});
    pids.clear();
    for (const auto& [pid, tracked] : tracked_) {
      waits.push_back(pollfd{tracked.pidfd, POLLIN, 0});
      pids.push_back(pid);
    }
    const auto wait = unsettled_ ? shortest_memory_poll : next_memory_poll(figures, limits_);
    const int ready = poll(waits.data(), waits.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      std::perror("memory watch: poll");
      return;
    }
    if (waits[0].revents) return;
    std::vector<int> ended;
    for (std::size_t i = 1; i < waits.size(); ++i)
      if (waits[i].revents) ended.push_back(pids[i - 1]);
    forget_ended(ended);
  }
}

}  // namespace qvl::shell::gtk
