/*
 * Table-driven tests for the installer handover helpers. installer_kind sorts a file by its first
 * bytes. Two quoting functions prepare arguments, one for an executable's command line and one for
 * msiexec properties. The launch builders use them to produce the file and parameter string handed
 * to the OS, so the expected launch strings follow from the quoting cases.
 */
#include "update/handover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qvl::update {
namespace {

using namespace std::string_view_literals;

// Two bytes are enough for an executable, but the package prefix must be complete: seven of its
// bytes give unknown. The first archive prefix is also found after a leading "PK00", while
// "PK00PK\x05\x06" stays unknown. Case matters, so "mz" is refused.
TEST(InstallerKind, FromTheFirstBytes) {
  struct Case {
    std::string_view bytes;
    InstallerKind kind;
  } cases[] = {
      {"MZ\x90\x00"sv, InstallerKind::executable},
      {"MZ"sv, InstallerKind::executable},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00"sv, InstallerKind::package},
      {"PK\x03\x04rest"sv, InstallerKind::archive},
      {"PK\x05\x06"sv, InstallerKind::archive},
      {"PK\x07\x08"sv, InstallerKind::archive},
      {"PK00PK\x03\x04"sv, InstallerKind::archive},
      // Near misses and short texts.
      {""sv, InstallerKind::unknown},
      {"M"sv, InstallerKind::unknown},
      {"mz"sv, InstallerKind::unknown},
      {"ZM"sv, InstallerKind::unknown},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"sv, InstallerKind::unknown},
      {"PK\x03"sv, InstallerKind::unknown},
      {"PK\x01\x02"sv, InstallerKind::unknown},
      {"PK00PK\x05\x06"sv, InstallerKind::unknown},
      {"PK00"sv, InstallerKind::unknown},
      {"\x7F"
       "ELF"sv,
       InstallerKind::unknown},
      {"#!/bin/sh\n"sv, InstallerKind::unknown},
  };
  // Printing through std::string shows the NUL and high bytes of a failing case escaped.
  for (const auto& c : cases) {
    EXPECT_EQ(installer_kind(c.bytes), c.kind) << testing::PrintToString(std::string(c.bytes));
  }
}

// Quotes are added when the text is empty or holds a space, tab or '/', but not for a newline
// alone. Backslashes are doubled only where a quote follows, so the two backslashes in a\\"b c
// become four, plus one for the escaped quote.
TEST(QuoteInstallerArgument, WindowsCommandLineRules) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"/silent", R"("/silent")"},
      {"--mode=a/b", R"("--mode=a/b")"},
      {R"(C:\dir\)", R"(C:\dir\)"},           // unquoted: trailing backslashes stay single
      {R"(C:\my dir\)", R"("C:\my dir\\")"},  // quoted: doubled before the closing quote
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(a\b c)", R"("a\b c")"},  // backslashes not before a quote stay as they are
      {"\"", R"(\")"},
      {"new\nline", "new\nline"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_installer_argument(c.in), c.out) << c.in;
}

// Values that are empty or hold a space or a quote are wrapped in "", and each inner quote becomes
// four quote characters; a tab alone wraps nothing. For a "-" argument with "=", only the text
// after the first "=" is wrapped: -q="x" keeps -q= and yields six quotes, x, six quotes.
TEST(EscapeMsiArgument, WindowsInstallerRules) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"--flag=value", "--flag=value"},
      {"tab\tonly", "tab\tonly"},
      {"two words", R"(""two words"")"},
      {R"(say"hi)", R"(""say""""hi"")"},
      {"-k=a b", R"(-k=""a b"")"},
      {"--key=one two", R"(--key=""one two"")"},
      {"--key=a=b c", R"(--key=""a=b c"")"},  // only the first "=" splits
      {R"(-q="x")", R"(-q=""""""x"""""")"},
      {"-no equals", R"(""-no equals"")"},
      {"key=a b", R"(""key=a b"")"},  // no leading "-": all of it goes in the quotes
      {"-=x y", R"(-=""x y"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_msi_argument(c.in), c.out) << c.in;
}

// The fixed switches come first, then each start argument run through quote_installer_argument, so
// "" stays "" and "/x" gets quotes.
TEST(ExecutableInstallerLaunch, PassiveUpdateWithTheStartArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string_view parameters;
  } cases[] = {
      {{}, "/P /UPDATE /R /ARGS"},
      {{"--tray"}, "/P /UPDATE /R /ARGS --tray"},
      {{"a b", "", "/x", R"(q"t)"}, R"(/P /UPDATE /R /ARGS "a b" "" "/x" q\"t)"},
  };
  for (const auto& c : cases) {
    const InstallerLaunch launch = executable_installer_launch(R"(C:\Temp\u1\setup.exe)", c.args);
    EXPECT_EQ(launch.file, R"(C:\Temp\u1\setup.exe)");
    EXPECT_EQ(launch.parameters, c.parameters);
  }
}

// A systemroot puts msiexec under its System32 folder; without one the bare name is used.
// Arguments are escaped and joined inside LAUNCHAPPARGS: "--tray", "a b" and "" give --tray ""a
// b"" """".
TEST(PackageInstallerLaunch, MsiexecWithThePackageAndLaunchProperties) {
  struct Case {
    std::optional<std::string> systemroot;
    std::vector<std::string> args;
    std::string_view file, parameters;
  } cases[] = {
      {R"(C:\Windows)",
       {},
       R"(C:\Windows\System32\msiexec.exe)",
       R"(/i "C:\Temp\u1\setup.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {std::nullopt,
       {},
       "msiexec.exe",
       R"(/i "C:\Temp\u1\setup.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {std::nullopt,
       {"--tray", "a b", ""},
       "msiexec.exe",
       R"(/i "C:\Temp\u1\setup.msi" /passive /promptrestart AUTOLAUNCHAPP=True )"
       R"(LAUNCHAPPARGS="--tray ""a b"" """"")"},
  };
  for (const auto& c : cases) {
    const InstallerLaunch launch =
        package_installer_launch(R"(C:\Temp\u1\setup.msi)", c.systemroot, c.args);
    EXPECT_EQ(launch.file, c.file);
    EXPECT_EQ(launch.parameters, c.parameters);
  }
}

// On the windows target a package goes through msiexec and an executable starts directly. The
// desktop opener always gets the installer path itself, with the same parameters, whether or not
// systemroot is set.
TEST(InstallerLaunch, WindowsStartsTheInstallerOrMsiexecTheOpenerGetsTheFile) {
  constexpr std::string_view exe = R"(C:\Temp\u1\setup.exe)", msi = R"(C:\Temp\u1\setup.msi)";
  const std::string exe_parameters = "/P /UPDATE /R /ARGS --tray";
  const std::string msi_parameters =
      R"(/i "C:\Temp\u1\setup.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--tray")";
  struct Case {
    HandoverTarget target;
    InstallerKind kind;
    std::optional<std::string> systemroot;
    std::string_view file;
    const std::string& parameters;
  } cases[] = {
      {HandoverTarget::windows, InstallerKind::executable, R"(C:\Windows)", exe, exe_parameters},
      {HandoverTarget::windows, InstallerKind::package, R"(C:\Windows)",
       R"(C:\Windows\System32\msiexec.exe)", msi_parameters},
      {HandoverTarget::windows, InstallerKind::package, std::nullopt, "msiexec.exe",
       msi_parameters},
      {HandoverTarget::desktop_opener, InstallerKind::executable, R"(C:\Windows)", exe,
       exe_parameters},
      {HandoverTarget::desktop_opener, InstallerKind::package, R"(C:\Windows)", msi,
       msi_parameters},
      {HandoverTarget::desktop_opener, InstallerKind::package, std::nullopt, msi, msi_parameters},
  };
  for (const auto& c : cases) {
    // The path follows the kind because the msi parameters embed it.
    const std::string_view path = c.kind == InstallerKind::package ? msi : exe;
    const InstallerLaunch launch =
        installer_launch(c.target, c.kind, path, c.systemroot, {"--tray"});
    EXPECT_EQ(launch.file, c.file) << c.parameters;
    EXPECT_EQ(launch.parameters, c.parameters);
  }
}

}  // namespace
}  // namespace qvl::update
