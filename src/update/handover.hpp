#pragma once
// The portable part of handing a verified download to its installer: which kind of installer the
// bytes are, and the program and parameters that start it. Pure functions, the same on every
// platform, so the Windows start and the tests share them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::update {

enum class InstallerKind { executable, package, archive, unknown };

// The kind told by the first bytes of the download: "MZ" for an executable installer, the
// compound-file mark for a Windows Installer package, a ZIP mark for an archive.
InstallerKind installer_kind(std::string_view first_bytes);

// One start argument for the executable installer: in double quotes when it is empty or holds a
// blank, a tab or "/"; quotes and the backslashes before them (and before the closing quote)
// escaped as the Windows command line reads them back.
std::string quote_installer_argument(std::string_view arg);

// One start argument inside the package's LAUNCHAPPARGS property, escaped for the Windows
// Installer's own quoting.
std::string escape_msi_argument(std::string_view arg);

struct InstallerLaunch {
  std::string file;
  std::string parameters;  // joined by single blanks
};

// The passive update run of an executable installer, handing on the launcher's start arguments.
InstallerLaunch executable_installer_launch(std::string_view installer_path,
                                            const std::vector<std::string>& start_args);

// msiexec installing the package passively and starting the launcher again with its arguments.
// `systemroot` is the SYSTEMROOT environment value, none when it is not set.
InstallerLaunch package_installer_launch(std::string_view package_path,
                                         const std::optional<std::string>& systemroot,
                                         const std::vector<std::string>& start_args);

// Who starts the installer: Windows itself (the installer file, or msiexec for a package), or,
// where there is no Windows, the desktop's opener, which is handed the installer file itself.
enum class HandoverTarget { windows, desktop_opener };

#ifdef _WIN32
inline constexpr HandoverTarget native_handover = HandoverTarget::windows;
#else
inline constexpr HandoverTarget native_handover = HandoverTarget::desktop_opener;
#endif

// The start of an installer of kind executable or package for that target; the parameters are
// the same for both targets. `systemroot` as for package_installer_launch.
InstallerLaunch installer_launch(HandoverTarget target, InstallerKind kind,
                                 std::string_view installer_path,
                                 const std::optional<std::string>& systemroot,
                                 const std::vector<std::string>& start_args);

}  // namespace qvl::update
