#include "shell/builder.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace qvl::shell {

Builder::Builder() {
  unsigned char bytes[24];
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t more = getrandom(bytes + got, sizeof bytes - got, 0);
    if (more < 0 && errno == EINTR) continue;
    // Without the kernel's generator no key can be made that a page could not guess.
    if (more <= 0) std::abort();
    got += static_cast<std::size_t>(more);
  }
  static constexpr char digits[] = "0123456789abcdef";
  invoke_key_.reserve(sizeof bytes * 2);
  for (unsigned char byte : bytes) {
    invoke_key_ += digits[byte >> 4];
    invoke_key_ += digits[byte & 0xF];
  }
}

}  // namespace qvl::shell
