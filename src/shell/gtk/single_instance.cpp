// A Unix socket in the user's runtime folder, named after the application identifier. Only the
// same user can reach it: the folder is 0700 and the peer's uid is checked as well.
#include "shell/gtk/single_instance.hpp"

#include "shell/gtk/application.hpp"
#include "shell/gtk/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/handover.hpp"
#include "shell/handover_intake.hpp"

namespace qvl::shell {
namespace {

constexpr std::chrono::milliseconds handover_wait{2000};
// Connections taken in per turn of the main loop, so a flood never holds the window's events.
constexpr int accept_batch = 128;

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

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

class Guard final : public Extension {
 public:
  explicit Guard(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  ~Guard() override { release(); }

  Status setup(App& app) override {
    app_ = &app;
    setup_thread_ = std::this_thread::get_id();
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
    lock_fd_ = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return fail("single instance: " + lock_path_ + ": " + std::strerror(errno));

    const auto deadline = std::chrono::steady_clock::now() + handover_wait;
    std::string line;
    for (;;) {
      if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        owns_name_ = true;
        return listen_at();
      }
      if (line.empty()) line = own_handover_line();
      if (hand_over(address, line, deadline)) std::exit(0);
      // The holder may still be starting up, or busy with other connections: try again until
      // the wait is over.
      if (std::chrono::steady_clock::now() >= deadline) std::exit(0);
      usleep(5 * 1000);
    }
  }

  void release() override {
    // The updater lets go from a worker thread just before the process ends: there only the
    // lock and the socket's name are given up, and the main loop keeps its own sources.
    if (std::this_thread::get_id() != setup_thread_) {
      give_up_name();
      return;
    }
    for (int fd : intake_.ids()) close_connection(fd);
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (expiry_timer_) g_source_remove(expiry_timer_);
    expiry_timer_ = 0;
    if (resume_timer_) g_source_remove(resume_timer_);
    resume_timer_ = 0;
    if (epoll_fd_ >= 0) close(epoll_fd_);
    epoll_fd_ = -1;
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    give_up_name();
  }

  // After a release on a worker, when the installer could not be started: the lock and the name
  // again. The new socket takes the old one's descriptor, so the main loop's sources carry on.
  void reacquire() override {
    if (owns_name_ || listen_fd_ < 0) return;
    const int lock_fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return;
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {  // an instance started meanwhile keeps it
      close(lock_fd);
      return;
    }
    lock_fd_ = lock_fd;
    auto fd = bound_listener();
    if (!fd) return;
    owns_name_ = true;
    dup3(*fd, listen_fd_, O_CLOEXEC);
    close(*fd);
    // The set watched the old socket, which the swap closed: watch the new one in its place.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listen_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event);
  }

 private:
  // A listening socket at the name.
  Result<int> bound_listener() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // Whatever is at the path is left over from an instance that is gone.
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
      if (!S_ISSOCK(info.st_mode)) return fail("single instance: " + path_ + " is not a socket");
      unlink(path_.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("single instance: ") + std::strerror(errno));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
      int error = errno;
      close(fd);
      return fail(std::string("single instance: ") + std::strerror(error));
    }
    chmod(path_.c_str(), 0600);
    return fd;
  }

  Status listen_at() {
    auto fd = bound_listener();
    if (!fd) return fail(fd.error());
    listen_fd_ = *fd;
    return start_intake();
  }

  // Once only: after it a new instance may own the name, which must then stay.
  void give_up_name() {
    if (owns_name_.exchange(false) && !path_.empty()) unlink(path_.c_str());
    if (const int fd = lock_fd_.exchange(-1); fd >= 0) close(fd);  // lets the next instance in
  }

  static int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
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
                        std::chrono::steady_clock::time_point deadline) {
    FdCloser socket_fd{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket_fd.fd < 0) return false;
    if (connect(socket_fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return false;
    for (std::size_t sent = 0; sent < text.size();) {
      pollfd writable{socket_fd.fd, POLLOUT, 0};
      if (poll(&writable, 1, remaining_ms(deadline)) <= 0) return true;
      ssize_t n = send(socket_fd.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      pollfd answer{socket_fd.fd, POLLIN, 0};
      if (poll(&answer, 1, remaining_ms(deadline)) <= 0) return true;  // a stuck instance
      char ack = 0;
      ssize_t n = recv(socket_fd.fd, &ack, 1, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return n == 1 && ack == 'k';
    }
  }

  // Every connection is read on the main loop and never waited for there: one epoll set holds
  // the listening socket and the connections, and each turn of the loop handles a bounded batch.
  Status start_intake() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listen_fd_;
    if (epoll_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &event) != 0)
      return fail(std::string("single instance: ") + std::strerror(errno));
    watch_ = g_unix_fd_add(epoll_fd_, G_IO_IN, on_events, this);
    return {};
  }

  void close_connection(int fd) {
    intake_.remove(fd);
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
  }

  static gboolean on_events(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Guard*>(data);
    epoll_event events[64];
    const int count = epoll_wait(self->epoll_fd_, events, 64, 0);
    bool listening = false;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.fd == self->listen_fd_)
        listening = true;
      else if (self->intake_.contains(events[i].data.fd))
        self->read_from(events[i].data.fd);
    }
    if (listening) self->accept_some();
    self->arm_expiry();
    return G_SOURCE_CONTINUE;
  }

  // Takes in what is queued, a batch per turn of the loop, making room as it goes.
  void accept_some() {
    for (int accepted = 0; accepted < accept_batch; ++accepted) {
      while (intake_.full()) make_room();
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        if ((errno == EMFILE || errno == ENFILE) && intake_.size() > 0) {
          make_room();  // our own connections are what gives way
          continue;
        }
        if (errno == EMFILE || errno == ENFILE) pause_listening();
        return;
      }
      ucred peer{};
      socklen_t length = sizeof peer;
      if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
          peer.uid != getuid()) {
        close(client);
        continue;
      }
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.fd = client;
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, client, &event) != 0) {
        close(client);
        continue;
      }
      intake_.add(client, std::chrono::steady_clock::now());
      read_from(client);  // a real second start has usually written its line already
    }
  }

  // Gives up one connection. One that has something waiting to be read is read instead: it may
  // be a whole hand-over line.
  void make_room() {
    const auto victim = intake_.victim();
    if (!victim) return;
    int pending = 0;
    if (ioctl(*victim, FIONREAD, &pending) == 0 && pending > 0 && read_from(*victim)) return;
    if (intake_.contains(*victim)) close_connection(*victim);
  }

  // Reads what has arrived without waiting; acts on a complete, well-formed hand-over line.
  // True when the connection gave something (and may have left the table).
  bool read_from(int fd) {
    char buffer[4096];
    bool got = false;
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got;
      if (n <= 0) {  // closed before a whole line: nothing to act on
        close_connection(fd);
        return got;
      }
      got = true;
      auto received = intake_.receive(fd, std::string_view(buffer, static_cast<std::size_t>(n)));
      for (int evicted : received.evicted) close_connection(evicted);
      using Kind = HandoverIntake::Received::Kind;
      if (received.kind == Kind::waiting) continue;
      std::optional<Handover> handover;
      if (received.kind == Kind::line) handover = parse_handover(received.line);
      if (handover) send(fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      close_connection(fd);
      if (handover && callback_) {
        if (auto* app = dynamic_cast<gtk::GtkApp*>(app_))
          app->set_activation(std::move(handover->startup_id), handover->time);
        callback_(*app_, std::move(handover->args), std::move(handover->cwd));
      }
      return true;
    }
  }

  // Out of descriptors with none of our own to give back: listen again a little later.
  void pause_listening() {
    if (resume_timer_) return;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
    resume_timer_ = g_timeout_add(100, on_resume_listening, this);
  }

  static gboolean on_resume_listening(gpointer data) {
    auto* self = static_cast<Guard*>(data);
    self->resume_timer_ = 0;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = self->listen_fd_;
    epoll_ctl(self->epoll_fd_, EPOLL_CTL_ADD, self->listen_fd_, &event);
    return G_SOURCE_REMOVE;
  }

  // One timer, at the oldest connection's deadline; nothing wakes the loop while none is held.
  void arm_expiry() {
    if (expiry_timer_) return;
    const auto deadline = intake_.next_deadline();
    if (!deadline) return;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    expiry_timer_ =
        g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)), on_expiry, this);
  }

  // A line that arrived just now is still read first.
  static gboolean on_expiry(gpointer data) {
    auto* self = static_cast<Guard*>(data);
    self->expiry_timer_ = 0;  // ends with this call; armed again for the next deadline
    for (int fd : self->intake_.expired(std::chrono::steady_clock::now())) {
      int pending = 0;
      if (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) self->read_from(fd);
      if (self->intake_.contains(fd)) self->close_connection(fd);
    }
    self->arm_expiry();
    return G_SOURCE_REMOVE;
  }

  SecondInstanceCallback callback_;
  App* app_ = nullptr;
  std::string path_;
  std::string lock_path_;
  int listen_fd_ = -1;
  std::atomic<int> lock_fd_{-1};
  std::atomic<bool> owns_name_{false};
  std::thread::id setup_thread_ = std::this_thread::get_id();
  guint watch_ = 0;
  guint expiry_timer_ = 0;
  int epoll_fd_ = -1;
  guint resume_timer_ = 0;
  HandoverIntake intake_;
};

}  // namespace

std::unique_ptr<Extension> single_instance_guard(SecondInstanceCallback callback) {
  return std::make_unique<Guard>(std::move(callback));
}

}  // namespace qvl::shell
