// A Unix socket in the user's runtime folder, named after the application identifier. Only the
// same user can reach it: the folder is 0700 and the peer's uid is checked as well.
//
// Any local program of the same user can crowd the socket, so its connections are read on a
// thread of their own: that thread alone owns the listening socket, the epoll set, every
// connection and the intake table, and the main loop only ever sees well-formed hand-overs.
#include "shell/gtk/single_instance.hpp"

#include "shell/gtk/application.hpp"
#include "shell/gtk/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/handover.hpp"
#include "shell/handover_intake.hpp"

namespace qvl::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds handover_wait{2000};
// Connections taken in, and events handled, per turn of the intake thread, so a stop request or
// a deadline is never kept waiting long behind a flood.
constexpr int accept_batch = 128;
constexpr int event_batch = 64;
// Out of descriptors with none of our own to give back: listening pauses this long.
constexpr std::chrono::milliseconds listening_pause{100};

bool private_folder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 0077) == 0;
}

std::string socket_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    if (private_folder(runtime)) return runtime;
  std::string fallback = "/tmp/qvl-runtime-" + std::to_string(getuid());
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return private_folder(fallback) ? fallback : "";
}

std::string current_folder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string errno_text(const std::string& what) {
  return "single instance: " + what + ": " + std::strerror(errno);
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Where the intake thread leaves hand-overs for the main loop. One slot, the latest hand-over
// wins, and at most one delivery waits on the loop, below drawing and input: a flood of valid
// hand-overs costs the loop one call now and then, never a queue. Every hand-over only brings
// the window forward, so the latest says all the earlier ones would have.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  Mailbox(SecondInstanceCallback callback, App* app) : callback_(std::move(callback)), app_(app) {}

  // Any thread.
  void put(Handover handover) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    latest_ = std::move(handover);
    if (posted_) return;
    posted_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, deliver,
                    new std::shared_ptr<Mailbox>(shared_from_this()),
                    [](gpointer data) { delete static_cast<std::shared_ptr<Mailbox>*>(data); });
  }

  // Nothing is delivered any more, so the callback may go.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    latest_.reset();
  }

 private:
  static gboolean deliver(gpointer data) {
    Mailbox& self = **static_cast<std::shared_ptr<Mailbox>*>(data);
    std::optional<Handover> handover;
    {
      std::lock_guard lock(self.mutex_);
      handover.swap(self.latest_);
      self.posted_ = false;
    }
    if (handover && self.callback_) {
      if (auto* app = dynamic_cast<gtk::GtkApp*>(self.app_))
        app->set_activation(std::move(handover->startup_id), handover->time);
      self.callback_(*self.app_, std::move(handover->args), std::move(handover->cwd));
    }
    return G_SOURCE_REMOVE;
  }

  const SecondInstanceCallback callback_;
  App* const app_;
  std::mutex mutex_;
  std::optional<Handover> latest_;
  bool posted_ = false;
  bool closed_ = false;
};

// The thread that reads the socket. Every descriptor it touches is one the table holds: the
// table changes only on this thread, and an entry leaves it exactly when its descriptor is
// closed, so a number closed and handed out again elsewhere in the process is never read.
class Intake {
 public:
  // Starts reading on a thread of its own; the listening socket becomes the thread's.
  static Result<std::unique_ptr<Intake>> start(UniqueFd listener,
                                               std::shared_ptr<Mailbox> mailbox) {
    std::unique_ptr<Intake> intake(new Intake(std::move(listener), std::move(mailbox)));
    intake->epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!intake->epoll_) return fail(errno_text("epoll"));
    intake->wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!intake->wake_) return fail(errno_text("eventfd"));
    if (!intake->watch(intake->wake_.get(), EPOLLIN) ||
        !intake->watch(intake->listener_.get(), EPOLLIN))
      return fail(errno_text("epoll"));
    try {
      intake->thread_ = std::thread([raw = intake.get()] { raw->run(); });
    } catch (const std::system_error& error) {
      return fail(std::string("single instance: thread: ") + error.what());
    }
    return intake;
  }

  // Wakes the thread and waits for it; it closes every connection on its way out.
  ~Intake() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
  }

  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

 private:
  Intake(UniqueFd listener, std::shared_ptr<Mailbox> mailbox)
      : listener_(std::move(listener)), mailbox_(std::move(mailbox)) {}

  bool watch(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  }

  void run() {
    for (;;) {
      epoll_event events[event_batch];
      const int count = epoll_wait(epoll_.get(), events, event_batch, wait_ms());
      if (count < 0 && errno != EINTR) break;  // the set itself is broken: nothing more to read
      bool listening = false;
      for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_.get()) {
          close_all();
          return;
        }
        if (fd == listener_.get())
          listening = true;
        else if (table_.contains(fd))  // not one given up earlier in this batch
          read_from(fd);
      }
      if (listening) accept_some();
      const auto now = Clock::now();
      expire(now);
      if (paused_until_ && now >= *paused_until_) resume_listening();
    }
    close_all();
  }

  // Until the oldest connection's deadline or the end of a pause; no wake-ups while none is due.
  int wait_ms() const {
    std::optional<Clock::time_point> next = table_.next_deadline();
    if (paused_until_) next = next ? std::min(*next, *paused_until_) : *paused_until_;
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60 * 1000));
  }

  void close_connection(int fd) {
    table_.remove(fd);
    close(fd);  // leaves the epoll set with it
  }

  void close_all() {
    for (int fd : table_.ids()) close_connection(fd);
  }

  // Takes in what is queued, a batch per turn, making room as it goes.
  void accept_some() {
    for (int accepted = 0; accepted < accept_batch; ++accepted) {
      while (table_.full()) make_room();
      const int client = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        if ((errno == EMFILE || errno == ENFILE) && table_.size() > 0) {
          make_room();  // our own connections are what gives way
          continue;
        }
        if (errno == EMFILE || errno == ENFILE) pause_listening();
        return;
      }
      ucred peer{};
      socklen_t length = sizeof peer;
      if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
          peer.uid != getuid() || !watch(client, EPOLLIN | EPOLLRDHUP)) {
        close(client);
        continue;
      }
      table_.add(client, Clock::now());
      read_from(client);  // a real second start has usually written its line already
    }
  }

  // Gives up one connection. One that has something waiting to be read is read instead: it may
  // be a whole hand-over line.
  void make_room() {
    const auto victim = table_.victim();
    if (!victim) return;
    int pending = 0;
    if (ioctl(*victim, FIONREAD, &pending) == 0 && pending > 0 && read_from(*victim)) return;
    if (table_.contains(*victim)) close_connection(*victim);
  }

  // Reads what has arrived without waiting; hands a complete, well-formed hand-over line on.
  // True when the connection gave something (and may have left the table).
  bool read_from(int fd) {
    char buffer[4096];
    bool got = false;
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got;
      if (n <= 0) {  // closed before a whole line: nothing to act on
        close_connection(fd);
        return got;
      }
      got = true;
      auto received = table_.receive(fd, std::string_view(buffer, static_cast<std::size_t>(n)));
      for (int evicted : received.evicted) close_connection(evicted);
      using Kind = HandoverIntake::Received::Kind;
      if (received.kind == Kind::waiting) continue;
      std::optional<Handover> handover;
      if (received.kind == Kind::line) handover = parse_handover(received.line);
      // On its way to the main loop before the second start hears it was taken.
      if (handover) {
        mailbox_->put(std::move(*handover));
        (void)send(fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      close_connection(fd);
      return true;
    }
  }

  // Connections past their wait; a line that arrived just now is still read first. A read may
  // give up other connections of the list (the byte budget): those are no longer ours.
  void expire(Clock::time_point now) {
    for (int fd : table_.expired(now)) {
      if (!table_.contains(fd)) continue;
      int pending = 0;
      if (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) read_from(fd);
      if (table_.contains(fd)) close_connection(fd);
    }
  }

  void pause_listening() {
    if (paused_until_) return;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
    paused_until_ = Clock::now() + listening_pause;
  }

  void resume_listening() {
    paused_until_.reset();
    if (!watch(listener_.get(), EPOLLIN)) pause_listening();
  }

  UniqueFd listener_;
  UniqueFd epoll_;
  UniqueFd wake_;
  const std::shared_ptr<Mailbox> mailbox_;
  HandoverIntake table_;
  std::optional<Clock::time_point> paused_until_;
  std::thread thread_;  // last: started once everything above is in place
};

class Guard final : public Extension {
 public:
  explicit Guard(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  ~Guard() override {
    release();
    if (mailbox_) mailbox_->close();
  }

  Status setup(App& app) override {
    main_thread_ = std::this_thread::get_id();
    mailbox_ = std::make_shared<Mailbox>(callback_, &app);
    std::string folder = socket_folder();
    if (folder.empty()) return {};  // no private place: run without the guard rather than fail
    const std::string& identifier = app.context().config.identifier;
    path_ = folder + "/" + identifier + ".sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

    // The lock decides who is the one instance; the socket only carries the hand-over. Without
    // it two starts at the same moment could both take the socket's name.
    lock_path_ = folder + "/" + identifier + ".lock";
    UniqueFd lock_fd(open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_fd) return fail(errno_text(lock_path_));

    const auto deadline = Clock::now() + handover_wait;
    std::string line;
    for (;;) {
      if (flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0) {
        std::lock_guard lock(control_);
        take_name(std::move(lock_fd));
        return {};
      }
      if (line.empty()) line = own_handover_line();
      if (hand_over(address, line, deadline)) std::exit(0);
      // The holder may still be starting up, or busy with other connections: try again until
      // the wait is over.
      if (Clock::now() >= deadline) std::exit(0);
      usleep(5 * 1000);
    }
  }

  // From the main thread the process is ending: for good. From the updater's worker, just before
  // an installer starts: taken back by `reacquire` if the installer could not be started.
  void release() override {
    std::lock_guard lock(control_);
    const bool held = state_ == State::held;
    intake_.reset();  // the thread stops and closes every connection, then the socket goes
    if (held) unlink(path_.c_str());
    lock_fd_.reset();  // lets the next instance in
    if (std::this_thread::get_id() == main_thread_)
      state_ = State::ended;
    else if (held)
      state_ = State::let_go;
  }

  // On the updater's worker, when the installer could not be started: the lock, the name and a
  // new intake thread, all before it returns, so the guard is back before the start error is
  // answered. After the final release, or when an instance started meanwhile, it does nothing.
  void reacquire() override {
    std::lock_guard lock(control_);
    if (state_ != State::let_go) return;
    UniqueFd lock_fd(open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_fd || flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    take_name(std::move(lock_fd));
  }

 private:
  enum class State { none, held, let_go, ended };

  // With the lock held: the socket at the name and its intake thread. When either cannot be
  // had, the lock goes back at once and this instance runs without the guard (a later start
  // then takes the lock itself instead of waiting on a socket nobody answers).
  void take_name(UniqueFd lock_fd) {
    auto listener = bound_listener();
    if (!listener) {
      std::fprintf(stderr, "%s; running without the single-instance guard\n",
                   listener.error().c_str());
      return;
    }
    auto intake = Intake::start(std::move(listener).value(), mailbox_);
    if (!intake) {
      unlink(path_.c_str());
      std::fprintf(stderr, "%s; running without the single-instance guard\n",
                   intake.error().c_str());
      return;
    }
    intake_ = std::move(intake).value();
    lock_fd_ = std::move(lock_fd);
    state_ = State::held;
  }

  // A listening socket at the name.
  Result<UniqueFd> bound_listener() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // A socket at the path is left over from an instance that is gone; anything else is not ours.
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
      if (!S_ISSOCK(info.st_mode)) return fail("single instance: " + path_ + " is not a socket");
      unlink(path_.c_str());
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(errno_text("socket"));
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return fail(errno_text(path_));
    if (listen(fd.get(), SOMAXCONN) != 0) {
      Error error = fail(errno_text(path_));
      unlink(path_.c_str());
      return error;
    }
    chmod(path_.c_str(), 0600);
    return fd;
  }

  static int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

  // The line a second start hands over.
  static std::string own_handover_line() {
    Handover handover;
    handover.args = gtk::own_arguments();
    handover.cwd = current_folder();
    // The running window takes the foreground on this start's behalf.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && *id)
      handover.startup_id = id;
    else
      handover.time = gtk::display_time();
    return handover_line(handover);
  }

  // True when a running instance took the line, or the wait is over; false when it is worth
  // trying again: nobody listens yet, its queue is full, or it gave up this connection unread
  // (a crowd of other connections pushed it out). Never waits past the deadline.
  static bool hand_over(const sockaddr_un& address, const std::string& text,
                        Clock::time_point deadline) {
    UniqueFd socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_fd) return false;
    if (connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return false;
    for (std::size_t sent = 0; sent < text.size();) {
      pollfd writable{socket_fd.get(), POLLOUT, 0};
      if (poll(&writable, 1, remaining_ms(deadline)) <= 0) return true;
      ssize_t n = send(socket_fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      pollfd answer{socket_fd.get(), POLLIN, 0};
      if (poll(&answer, 1, remaining_ms(deadline)) <= 0) return true;  // a stuck instance
      char ack = 0;
      ssize_t n = recv(socket_fd.get(), &ack, 1, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return n == 1 && ack == 'k';
    }
  }

  const SecondInstanceCallback callback_;
  std::shared_ptr<Mailbox> mailbox_;
  std::string path_;
  std::string lock_path_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  // release and reacquire come from the main thread and from the updater's worker.
  std::mutex control_;
  State state_ = State::none;
  UniqueFd lock_fd_;
  std::unique_ptr<Intake> intake_;
};

}  // namespace

std::unique_ptr<Extension> single_instance_guard(SecondInstanceCallback callback) {
  return std::make_unique<Guard>(std::move(callback));
}

}  // namespace qvl::shell
