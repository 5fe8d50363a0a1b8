#pragma once
// The Windows command-line escape that CommandLineToArgvW reads back; callers decide when an
// argument needs the surrounding quotes, since installers and programs differ there.

#include <string>
#include <string_view>

namespace qvl {

inline std::string windows_quoted(std::string_view argument, bool quote) {
  std::string out;
  out.reserve(argument.size() + 2);
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // A quote is preceded by an odd number of backslashes: the run doubled, plus one.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

}  // namespace qvl
