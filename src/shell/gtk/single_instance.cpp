// A Unix socket in the user's runtime folder, named after the application identifier. Only the
// same user can reach it: the folder is 0700 and the peer's uid is checked as well.
#include "shell/gtk/single_instance.hpp"

#include "shell/gtk/application.hpp"
#include "shell/gtk/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "shell/handover.hpp"

namespace qvl::shell {
namespace {

constexpr std::chrono::milliseconds handover_wait{2000};
// A real second start sends its line as soon as it connects; a connection that has not within
// this time is dropped.
constexpr guint incoming_wait_ms = 2000;
// Connections read at the same time; a newer one pushes the oldest out, so idle connections
// cannot keep a real second start waiting.
constexpr std::size_t max_incoming = 16;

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
    for (;;) {
      if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        owns_name_ = true;
        return listen_at();
      }
      if (hand_over(address, deadline)) std::exit(0);
      // The holder may still be starting up: try again until the wait is over.
      if (std::chrono::steady_clock::now() >= deadline) std::exit(0);
      usleep(20 * 1000);
    }
  }

  void release() override {
    // The updater lets go from a worker thread just before the process ends: there only the
    // lock and the socket's name are given up, and the main loop keeps its own sources.
    if (std::this_thread::get_id() != setup_thread_) {
      give_up_name();
      return;
    }
    while (!incoming_.empty()) drop(incoming_.front().get());
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    give_up_name();
  }

  // After a release on a worker, when the installer could not be started: the lock and the name
  // again. The new socket takes the old one's descriptor, so the main loop's watch carries on.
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
    // The loop may be waiting on the old socket: it polls the descriptor afresh once woken.
    g_main_context_wakeup(nullptr);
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
        listen(fd, 64) != 0) {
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
    watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_incoming, this);
    return {};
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

  // True when a running instance took the message; never waits past the deadline.
  static bool hand_over(const sockaddr_un& address,
                        std::chrono::steady_clock::time_point deadline) {
    FdCloser socket_fd{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket_fd.fd < 0) return false;
    if (connect(socket_fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return false;  // nobody listens yet, or its queue is full
    Handover handover;
    handover.args = gtk::own_arguments();
    handover.cwd = current_folder();
    // The running window takes the foreground on this start's behalf.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && *id)
      handover.startup_id = id;
    else
      handover.time = gtk::display_time();
    const std::string text = handover_line(handover);
    for (std::size_t sent = 0; sent < text.size();) {
      pollfd writable{socket_fd.fd, POLLOUT, 0};
      if (poll(&writable, 1, remaining_ms(deadline)) <= 0) return true;
      ssize_t n = send(socket_fd.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return true;
      sent += static_cast<std::size_t>(n);
    }
    pollfd wait_for_ack{socket_fd.fd, POLLIN, 0};
    poll(&wait_for_ack, 1, remaining_ms(deadline));
    return true;
  }

  // One connection being read, on the main loop and never waiting there.
  struct Incoming {
    Guard* guard = nullptr;
    int fd = -1;
    std::string text;
    guint watch = 0;
    guint timer = 0;
  };

  void drop(Incoming* incoming) {
    for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
      if (it->get() != incoming) continue;
      if (incoming->watch) g_source_remove(incoming->watch);
      if (incoming->timer) g_source_remove(incoming->timer);
      close(incoming->fd);
      incoming_.erase(it);
      return;
    }
  }

  static gboolean on_incoming(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Guard*>(data);
    // Everything queued now, without blocking: the listening socket does not block.
    for (std::size_t accepted = 0; accepted < 4 * max_incoming; ++accepted) {
      int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) break;
      ucred peer{};
      socklen_t length = sizeof peer;
      if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
          peer.uid != getuid()) {
        close(client);
        continue;
      }
      if (self->incoming_.size() >= max_incoming) self->drop(self->incoming_.front().get());
      auto incoming = std::make_unique<Incoming>();
      incoming->guard = self;
      incoming->fd = client;
      incoming->watch =
          g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                        on_readable, incoming.get());
      incoming->timer = g_timeout_add(incoming_wait_ms, on_too_slow, incoming.get());
      self->incoming_.push_back(std::move(incoming));
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_too_slow(gpointer data) {
    auto* incoming = static_cast<Incoming*>(data);
    incoming->timer = 0;  // ends with this call
    incoming->guard->drop(incoming);
    return G_SOURCE_REMOVE;
  }

  // Reads what has arrived; acts only on a complete line that is a well-formed hand-over.
  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* incoming = static_cast<Incoming*>(data);
    Guard* self = incoming->guard;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // closed before a whole line: nothing to act on
      incoming->text.append(buffer, static_cast<std::size_t>(n));
      const auto end = incoming->text.find('\n');
      if (end == std::string::npos) {
        if (incoming->text.size() > max_handover_line) break;
        continue;
      }
      auto handover = parse_handover(std::string_view(incoming->text).substr(0, end));
      if (handover) send(fd, "k", 1, MSG_NOSIGNAL);
      incoming->watch = 0;  // ends with this call
      self->drop(incoming);
      if (handover && self->callback_) {
        if (auto* app = dynamic_cast<gtk::GtkApp*>(self->app_))
          app->set_activation(std::move(handover->startup_id), handover->time);
        self->callback_(*self->app_, std::move(handover->args), std::move(handover->cwd));
      }
      return G_SOURCE_REMOVE;
    }
    incoming->watch = 0;
    self->drop(incoming);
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
  std::deque<std::unique_ptr<Incoming>> incoming_;
};

}  // namespace

std::unique_ptr<Extension> single_instance_guard(SecondInstanceCallback callback) {
  return std::make_unique<Guard>(std::move(callback));
}

}  // namespace qvl::shell
