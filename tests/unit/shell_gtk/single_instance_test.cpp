// The running instance's side of the hand-over, on a real main loop and a real socket.
#include "shell/gtk/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/handover.hpp"
#include "support/fake_app.hpp"

namespace qvl::shell {
namespace {

struct Received {
  std::vector<std::string> args;
  std::string cwd;
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/qvl-guard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    context_.config.identifier = "test.guard";
    guard_ = single_instance_guard([this](App&, std::vector<std::string> args, std::string cwd) {
      received_.push_back({std::move(args), std::move(cwd)});
    });
    ASSERT_TRUE(guard_->setup(app_));
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    guard_->release();
    std::string command = "rm -rf " + folder_;
    (void)std::system(command.c_str());
  }

  // A connection to the running instance, kept open until the test ends.
  // Never blocks the test: while the instance's queue is full, it tries again a little later.
  int connect_client() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder_ + "/test.guard.sock";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    clients_.push_back(fd);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
      EXPECT_EQ(errno, EAGAIN);
      if (!g_main_context_iteration(nullptr, FALSE)) usleep(1000);
    }
    ADD_FAILURE() << "cannot connect";
    return fd;
  }
  int send_text(std::string_view text) {
    int fd = connect_client();
    // A unix socket takes the whole line at once, or the instance has closed it.
    (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return fd;
  }

  // Turns the main loop until `done` or the wait is over. The socket is read on a thread of its
  // own, so what it hands the loop arrives in real time, not after a number of turns.
  template <class Done>
  bool turn_until(Done done, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      if (!g_main_context_iteration(nullptr, FALSE)) usleep(500);
    return done();
  }

  // Time for a task posted to the main loop to run there.
  std::chrono::microseconds round_trip() {
    bool ran = false;
    const auto start = std::chrono::steady_clock::now();
    g_idle_add(
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &ran);
    while (!ran) g_main_context_iteration(nullptr, TRUE);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  std::string folder_;
  AppContext context_{{}, {}, std::nullopt, AssetProvider(AssetTable{}), {}, {}};
  testing::FakeApp app_{&context_};
  std::unique_ptr<Extension> guard_;
  std::vector<Received> received_;
  std::vector<int> clients_;
};

TEST_F(GuardTest, IdleAndGarbageConnectionsNeitherStallTheLoopNorBringTheWindowForward) {
  // Blocking reads of a quarter second per connection made each of these take seconds.
  std::chrono::microseconds total{0};
  for (int i = 0; i < 49; ++i) {
    connect_client();
    total += round_trip();
  }
  for (std::string_view garbage : {"garbage\n", "{}\n", "[]\n",
                                   R"({"args":[1],"cwd":"/"})"
                                   "\n",
                                   R"({"args":[],"cwd":5})"
                                   "\n",
                                   R"({"args":[],"cwd":"/","time":-1})"
                                   "\n",
                                   R"({"args":[],"cwd":"/"})" /* no newline: never complete */})
    send_text(garbage);
  send_text(std::string(max_handover_line + 10, 'x'));

  for (int i = 0; i < 20; ++i) total += round_trip();
  EXPECT_LT(total, std::chrono::seconds(2));
  turn_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(received_.empty());

  // A real hand-over still gets through the crowd, and is acknowledged.
  send_text(handover_line({{"launcher", "--any"}, "/home/user", "", 0}));
  ASSERT_TRUE(turn_until([&] { return !received_.empty(); }));
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{"launcher", "--any"}));
  EXPECT_EQ(received_[0].cwd, "/home/user");
}

TEST_F(GuardTest, AMessageSentInPiecesCountsOnceComplete) {
  const std::string line = handover_line({{"a"}, "/", "", 0});
  int fd = send_text(line.substr(0, 5));
  turn_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(received_.empty());
  ASSERT_EQ(send(fd, line.data() + 5, line.size() - 5, MSG_NOSIGNAL),
            static_cast<ssize_t>(line.size() - 5));
  ASSERT_TRUE(turn_until([&] { return !received_.empty(); }));
  EXPECT_EQ(received_.size(), 1u);
  char ack = 0;
  EXPECT_EQ(recv(fd, &ack, 1, 0), 1) << std::strerror(errno);
  EXPECT_EQ(ack, 'k');
}

// Connects without waiting; -1 while the instance's queue is full.
int connect_now(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

TEST_F(GuardTest, EveryHandOverIsServedWhileThousandsOfOtherConnectionsCrowdTheSocket) {
  const std::string path = folder_ + "/test.guard.sock";
  std::atomic<bool> flooding{true};
  std::atomic<int> flood_connections{0};
  // Another program: connects as fast as it can, keeps up to 900 connections open, and has
  // them say nothing, garbage, or half a line that never ends.
  std::thread flood([&] {
    std::deque<int> open;
    const std::string_view says[] = {"", "", "", "garbage", "{\"args\":[],\"cwd\"", "\n", "{}"};
    for (int i = 0; flooding; ++i) {
      int fd = connect_now(path);
      if (fd < 0) continue;
      ++flood_connections;
      const auto text = says[i % std::size(says)];
      if (!text.empty()) (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      open.push_back(fd);
      if (open.size() > 900) {
        close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) close(fd);
  });
  // Second starts, one after another, each waiting for its acknowledgement as a real one does.
  constexpr int starts = 20;
  std::atomic<int> acknowledged{0};
  std::thread second_starts([&] {
    for (int i = 0; i < starts; ++i) {
      // Not before the crowd is there.
      while (flood_connections < 2000 * (i + 1) / starts) std::this_thread::yield();
      const std::string line = handover_line({{"start", std::to_string(i)}, "/", "", 0});
      for (;;) {
        int fd = connect_now(path);
        if (fd < 0) continue;  // the queue is full: a real start tries again
        (void)send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        pollfd answer{fd, POLLIN, 0};
        char ack = 0;
        const bool taken = poll(&answer, 1, 10000) == 1 && recv(fd, &ack, 1, 0) == 1 && ack == 'k';
        close(fd);
        if (taken) break;
        ADD_FAILURE() << "start " << i << " was given up unread";
      }
      ++acknowledged;
    }
  });
  turn_until([&] { return acknowledged == starts; }, std::chrono::seconds(120));
  flooding = false;
  second_starts.join();
  flood.join();

  EXPECT_GE(flood_connections, 2000);
  // Each was acknowledged; the main loop sees them in order, the latest of those that arrived
  // while it was busy standing for them, and always the last.
  turn_until([&] { return !received_.empty() && received_.back().args[1] == "19"; });
  ASSERT_FALSE(received_.empty());
  int previous = -1;
  for (const auto& got : received_) {
    ASSERT_EQ(got.args.size(), 2u);
    EXPECT_GT(std::stoi(got.args[1]), previous);
    previous = std::stoi(got.args[1]);
  }
  EXPECT_EQ(previous, starts - 1);
}

TEST_F(GuardTest, AFloodLeavesTheMainLoopToDrawing) {
  const std::string path = folder_ + "/test.guard.sock";
  std::atomic<bool> flooding{true};
  // Idle, garbage and partial lines, as fast as a thread can connect, for 20000 connections.
  std::thread flood([&] {
    std::deque<int> open;
    const std::string_view says[] = {"", "garbage", "{\"args\":[],\"cwd\"", "{}"};
    for (int made = 0; made < 20000;) {
      int fd = connect_now(path);
      if (fd < 0) continue;
      const auto text = says[made++ % std::size(says)];
      if (!text.empty()) (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      open.push_back(fd);
      if (open.size() > 400) {
        close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) close(fd);
    flooding = false;
  });
  // Each turn of the loop during the flood runs what waits at the toolkit's drawing priority:
  // a source of the guard's own that is always ready would keep it from ever running.
  int turns = 0, drawn = 0;
  while (flooding) {
    bool ran = false;
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 20,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &ran, nullptr);
    g_main_context_iteration(nullptr, FALSE);
    ++turns;
    drawn += ran;
    while (!ran) g_main_context_iteration(nullptr, FALSE);  // the flag lives on this stack
  }
  flood.join();
  EXPECT_GT(turns, 10);
  EXPECT_EQ(drawn, turns);
  EXPECT_TRUE(received_.empty());
}

TEST_F(GuardTest, HandOversAreAcknowledgedWithoutTheLoopAndReachItAsTheLatestOne) {
  // The loop is not turned while 50 second starts hand over, each waiting for its answer.
  for (int i = 0; i < 50; ++i) {
    const int fd = send_text(handover_line({{"start", std::to_string(i)}, "/", "", 0}));
    pollfd answer{fd, POLLIN, 0};
    char ack = 0;
    ASSERT_EQ(poll(&answer, 1, 5000), 1) << "start " << i << " got no answer";
    ASSERT_EQ(recv(fd, &ack, 1, 0), 1);
    EXPECT_EQ(ack, 'k');
  }
  turn_until([] { return false; }, std::chrono::milliseconds(200));
  ASSERT_EQ(received_.size(), 1u) << "one call on the main loop";
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{"start", "49"}));
}

TEST_F(GuardTest, LettingGoFromAWorkerLeavesTheLoopsConnectionsAndFreesTheName) {
  // The updater lets go from its worker while the main loop may be reading a connection.
  for (int i = 0; i < 8; ++i) connect_client();
  std::thread([&] { guard_->release(); }).join();
  turn_until([] { return false; },
             std::chrono::milliseconds(100));  // the loop's own sources are still sound

  const std::string socket_path = folder_ + "/test.guard.sock";
  struct stat info {};
  EXPECT_NE(lstat(socket_path.c_str(), &info), 0) << "the name is given up";

  // The next instance takes the name, and the old guard's final release leaves it alone.
  testing::FakeApp next_app{&context_};
  auto next = single_instance_guard([](App&, std::vector<std::string>, std::string) {});
  ASSERT_TRUE(next->setup(next_app));
  guard_->release();
  EXPECT_EQ(lstat(socket_path.c_str(), &info), 0);
  next->release();
}

TEST_F(GuardTest, TakenBackAfterAWorkerLetGoItAnswersSecondStartsAgain) {
  // The updater lets go before the installer starts and takes the guard back when that fails.
  std::thread([&] { guard_->release(); }).join();
  std::thread([&] { guard_->reacquire(); }).join();

  const std::string lock_path = folder_ + "/test.guard.lock";
  const int lock = open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_NE(flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock is held again";
  close(lock);

  const int fd = send_text(handover_line({{"second"}, "/", "", 0}));
  ASSERT_TRUE(turn_until([&] { return !received_.empty(); }));
  EXPECT_EQ(received_[0].args, std::vector<std::string>{"second"});
  char ack = 0;
  EXPECT_EQ(recv(fd, &ack, 1, 0), 1) << std::strerror(errno);

  // Taking it back twice changes nothing; the final release still gives the name up.
  guard_->reacquire();
  guard_->release();
  struct stat info {};
  EXPECT_NE(lstat((folder_ + "/test.guard.sock").c_str(), &info), 0);
}

TEST_F(GuardTest, AnInstanceThatStartedMeanwhileKeepsTheGuard) {
  std::thread([&] { guard_->release(); }).join();
  testing::FakeApp next_app{&context_};
  std::vector<std::string> next_received;
  auto next = single_instance_guard([&](App&, std::vector<std::string> args, std::string) {
    next_received.insert(next_received.end(), args.begin(), args.end());
  });
  ASSERT_TRUE(next->setup(next_app));
  std::thread([&] { guard_->reacquire(); }).join();

  send_text(handover_line({{"second"}, "/", "", 0}));
  ASSERT_TRUE(turn_until([&] { return !next_received.empty(); }));
  EXPECT_TRUE(received_.empty());
  guard_->release();
  struct stat info {};
  EXPECT_EQ(lstat((folder_ + "/test.guard.sock").c_str(), &info), 0)
      << "the name stays the new one's";
  next->release();
}

bool lock_is_free(const std::string& path) {
  const int lock = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0;
  if (lock >= 0) close(lock);
  return free;
}

TEST_F(GuardTest, TheProcessEndingWhileTheUpdaterTakesTheGuardBackKeepsNothing) {
  // The updater lets go and takes back from its worker, over and over, while Quit lets go for
  // good from the main thread: whichever comes last, nothing is held afterwards. Ten times,
  // since where Quit lands in the updater's work is up to the scheduler.
  guard_->release();
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    testing::FakeApp app{&context_};
    auto guard = single_instance_guard([](App&, std::vector<std::string>, std::string) {});
    ASSERT_TRUE(guard->setup(app));
    std::atomic<bool> ended{false};
    std::atomic<int> rounds{0};
    std::thread updater([&] {
      for (int i = 0; i < 100000 && !ended; ++i, ++rounds) {
        guard->release();
        guard->reacquire();
      }
      for (int i = 0; i < 50; ++i) guard->reacquire();
    });
    while (rounds < 20) std::this_thread::yield();
    guard->release();
    ended = true;
    updater.join();

    EXPECT_TRUE(lock_is_free(folder_ + "/test.guard.lock"));
    struct stat info {};
    EXPECT_NE(lstat((folder_ + "/test.guard.sock").c_str(), &info), 0) << "no socket is left";
    unlink((folder_ + "/test.guard.sock").c_str());
  }
}

// What may sit at the socket's name when no instance runs, and cannot be bound over.
const struct {
  const char* what;
  void (*make)(const std::string& path);
} not_a_socket[] = {
    {"a file",
     [](const std::string& path) { close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)); }},
    {"a folder", [](const std::string& path) { mkdir(path.c_str(), 0700); }},
    {"a pipe", [](const std::string& path) { mkfifo(path.c_str(), 0600); }},
};

TEST_F(GuardTest, WhenTheSocketCannotBeBoundTheLockIsGivenBackAndTheInstanceRunsWithoutTheGuard) {
  guard_->release();
  const std::string socket_path = folder_ + "/test.guard.sock";
  for (const auto& c : not_a_socket) {
    SCOPED_TRACE(c.what);
    c.make(socket_path);
    testing::FakeApp app{&context_};
    auto guard = single_instance_guard([](App&, std::vector<std::string>, std::string) {});
    EXPECT_TRUE(guard->setup(app)) << "it runs";
    EXPECT_TRUE(lock_is_free(folder_ + "/test.guard.lock"));
    // A later start does the same rather than wait on a socket nobody answers.
    testing::FakeApp later_app{&context_};
    auto later = single_instance_guard([](App&, std::vector<std::string>, std::string) {});
    EXPECT_TRUE(later->setup(later_app));
    EXPECT_TRUE(lock_is_free(folder_ + "/test.guard.lock"));
    guard->release();
    later->release();
    struct stat info {};
    EXPECT_EQ(lstat(socket_path.c_str(), &info), 0) << "what is there is not the guard's to remove";
    std::string command = "rm -rf " + socket_path;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
}

TEST_F(GuardTest, WhenTakingTheGuardBackCannotBindTheLockIsGivenBack) {
  const std::string socket_path = folder_ + "/test.guard.sock";
  for (const auto& c : not_a_socket) {
    SCOPED_TRACE(c.what);
    testing::FakeApp app{&context_};
    auto guard = single_instance_guard([](App&, std::vector<std::string>, std::string) {});
    guard_->release();
    ASSERT_TRUE(guard->setup(app));
    std::thread([&] { guard->release(); }).join();
    c.make(socket_path);
    std::thread([&] { guard->reacquire(); }).join();
    EXPECT_TRUE(lock_is_free(folder_ + "/test.guard.lock"));
    guard->release();
    std::string command = "rm -rf " + socket_path;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
}

TEST(Handover, OnlyWellFormedLinesParse) {
  const Handover full{{"a", "b"}, "/x", "id_TIME123", 77};
  const std::string line = handover_line(full);
  ASSERT_EQ(line.back(), '\n');
  auto parsed = parse_handover(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->args, full.args);
  EXPECT_EQ(parsed->cwd, full.cwd);
  EXPECT_EQ(parsed->startup_id, full.startup_id);
  EXPECT_EQ(parsed->time, 77u);

  for (std::string_view bad :
       {"", "x", "null", "[]", R"({"cwd":"/"})", R"({"args":[]})", R"({"args":"a","cwd":"/"})",
        R"({"args":[null],"cwd":"/"})", R"({"args":[],"cwd":"/","startup_id":1})",
        R"({"args":[],"cwd":"/","time":"1"})", R"({"args":[],"cwd":"/","time":4294967296})",
        R"({"args":[],"cwd":"/","time":1.5})"})
    EXPECT_FALSE(parse_handover(bad)) << bad;
  EXPECT_TRUE(parse_handover(R"({"args":[],"cwd":"","extra":{}})"));
}

}  // namespace
}  // namespace qvl::shell
