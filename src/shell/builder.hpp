#pragma once
// Assembling an application: extensions, managed state, the command handler, the setup hook
// and the window-event handlers. `run_application` (the backend's) builds and runs it.

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"

namespace qvl::shell {

class Builder;
// Builds the application and runs its event loop on the calling thread. It does not come back
// unless the application cannot be built; the process ends with the code of the exit request.
Error run_application(Builder builder, AppContext context);

struct WindowEvent {
  enum class Kind {
    resized,
    scale_factor_changed,
    close_requested,
    moved,
    focused,
    destroyed,
    other
  };
  Kind kind = Kind::other;
  PhysicalSize size;  // resized
  double scale = 1;   // scale_factor_changed
  // close_requested: set by a handler to keep the window open.
  bool prevent_close = false;
};

using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using SetupHook = std::function<Status(App&)>;

// Set up once while the application is built, in registration order, before the loop runs.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual Status setup(App& app) = 0;
  // Called before the process starts itself again, so the new process is not mistaken for a
  // second start.
  virtual void release() {}
  // Takes back what `release` gave up, when the process goes on after all.
  virtual void reacquire() {}
};

class Builder {
 public:
  Builder();  // the shell's defaults, among them a fresh random invoke key

  Builder& extension(std::unique_ptr<Extension> extension) {
    extensions_.push_back(std::move(extension));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    initial_state_.push_back([value](App& app) { app.manage<T>(value); });
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler) {
    window_event_handlers_.push_back(std::move(handler));
    return *this;
  }

  const std::string& invoke_key() const { return invoke_key_; }

 private:
  friend Error run_application(Builder builder, AppContext context);
  std::string invoke_key_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  std::vector<std::function<void(App&)>> initial_state_;
  CommandHandler invoke_handler_;
  SetupHook setup_;
  std::vector<WindowEventHandler> window_event_handlers_;
};

}  // namespace qvl::shell
