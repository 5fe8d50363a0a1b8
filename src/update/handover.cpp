/*
 * Decides how a downloaded installer is started. installer_kind sorts the download by its leading
 * bytes. The quoting and escaping functions shape each start argument for one of two command-line
 * forms. The launch builders join those arguments into a program and its parameters.
 * installer_launch picks the builder by kind and, for the desktop opener, replaces the program
 * with the installer file.
 */
#include "update/handover.hpp"

#include <array>

#include "base/windows_quoting.hpp"

namespace qvl::update {

namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view mark) {
  // When the input is shorter than the mark, substr returns the shorter text, which cannot equal
  // it, so the test is false.
  return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

InstallerKind installer_kind(std::string_view first_bytes) {
  using namespace std::string_view_literals;
  // Marks are tried in order and the first match decides the kind. Input with no matching mark,
  // including a single byte such as "M", is unknown.
  if (starts_with_bytes(first_bytes, "MZ"sv)) return InstallerKind::executable;
  if (starts_with_bytes(first_bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) {
    return InstallerKind::package;
  }
  // All four ZIP marks mean the same kind.
  constexpr std::array zip_marks = {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv,
                                    "PK00PK\x03\x04"sv};
  for (std::string_view mark : zip_marks) {
    if (starts_with_bytes(first_bytes, mark)) return InstallerKind::archive;
  }
  return InstallerKind::unknown;
}

std::string quote_installer_argument(std::string_view arg) {
  // The second argument is true, forcing quotes, when the argument is empty or holds a blank, a
  // tab or '/'.
  return windows_quoted(arg, arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos);
}

std::string escape_msi_argument(std::string_view arg) {
  // An empty argument becomes four quote characters, an empty quoted value within the property.
  if (arg.empty()) return R"("""")";
  // Text with no blank and no quote is passed unchanged.
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string escaped;
  escaped.reserve(arg.size() + 8);
  for (char c : arg) {
    if (c == '"') {
      escaped.append(R"("""")");
    } else {
      escaped.push_back(c);
    }
  }
  // An option "-name=value" keeps its name outside the quotes so the program still sees it.
  std::size_t head = 0;
  // Worked example: `-n=a"b` escapes to `-n=a""""b`. head is 3, so the result is `-n=""a""""b""`.
  // The text "a b" has no dash, so it becomes `""a b""`.
  if (escaped.front() == '-') {
    const std::size_t equals = escaped.find('=');
    if (equals != std::string::npos) head = equals + 1;
  }
  return escaped.substr(0, head) + R"("")" + escaped.substr(head) + R"("")";
}

InstallerLaunch executable_installer_launch(std::string_view installer_path,
                                            const std::vector<std::string>& start_args) {
  // The fixed switches come first, and each start argument follows after one blank.
  InstallerLaunch launch{std::string(installer_path), "/P /UPDATE /R /ARGS"};
  for (const std::string& arg : start_args) {
    launch.parameters.push_back(' ');
    launch.parameters.append(quote_installer_argument(arg));
  }
  return launch;
}

InstallerLaunch package_installer_launch(std::string_view package_path,
                                         const std::optional<std::string>& systemroot,
                                         const std::vector<std::string>& start_args) {
  InstallerLaunch launch;
  // With a SYSTEMROOT of C:\Windows the program is C:\Windows\System32\msiexec.exe. Without one,
  // it is the bare name.
  launch.file = systemroot ? *systemroot + "\\System32\\msiexec.exe" : "msiexec.exe";
  launch.parameters = "/i \"";
  launch.parameters.append(package_path);
  launch.parameters.append("\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"");
  // The arguments are joined by single blanks inside LAUNCHAPPARGS="…", and the closing quote is
  // added below. For {"-a","x y"} this gives LAUNCHAPPARGS="-a ""x y""".
  for (std::size_t i = 0; i < start_args.size(); ++i) {
    if (i > 0) launch.parameters.push_back(' ');
    launch.parameters.append(escape_msi_argument(start_args[i]));
  }
  launch.parameters.push_back('"');
  return launch;
}

InstallerLaunch installer_launch(HandoverTarget target, InstallerKind kind,
                                 std::string_view installer_path,
                                 const std::optional<std::string>& systemroot,
                                 const std::vector<std::string>& start_args) {
  // Every kind other than package, archive and unknown included, gets the executable form.
  InstallerLaunch launch = kind == InstallerKind::package
                               ? package_installer_launch(installer_path, systemroot, start_args)
                               : executable_installer_launch(installer_path, start_args);
  // Only the program changes: a package on the desktop opener gets its own path as the program
  // while its parameters still begin with "/i".
  if (target == HandoverTarget::desktop_opener) launch.file = std::string(installer_path);
  return launch;
}

}  // namespace qvl::update
