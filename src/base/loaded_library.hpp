#pragma once
// A shared library opened at its first use instead of when the program starts: libraries that
// only later work needs (transfers, signature checks, archives) cost the start nothing.

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>

#include "base/result.hpp"

namespace qvl {

class LoadedLibrary {
 public:
  // A function the library must have, and where its address goes.
  struct Symbol {
    const char* name;
    std::function<void(void*)> assign;
  };
  template <class Function>
  static Symbol symbol(Function*& slot, const char* name) {
    return {name, [&slot](void* found) { slot = reinterpret_cast<Function*>(found); }};
  }

  // `soname`: the library's run-time name, as the dynamic loader finds it ("libfoo.so.1").
  explicit LoadedLibrary(std::string soname) : soname_(std::move(soname)) {}
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Opens the library, finds every symbol and runs `set_up`, once, whichever thread asks first;
  // every call gives the first answer. The library stays open for the life of the process.
  Status open(std::initializer_list<Symbol> symbols, const std::function<Status()>& set_up = {});

 private:
  std::string soname_;
  std::once_flag once_;
  Status opened_;
};

}  // namespace qvl
