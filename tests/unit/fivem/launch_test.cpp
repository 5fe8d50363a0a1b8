// Starting FiveM through explorer.exe, and the play, fivem_state and open_fivem_download commands.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "fivem/fivem.hpp"
#include "qvl/deployment.hpp"
#include "support/fake_os.hpp"

namespace qvl::fivem {
namespace {

using os::RegistryRoot;
using testing::FakeOs;
using namespace std::string_literals;

// Default folder that install_exe puts into LOCALAPPDATA; local_exe is the exe path beneath it,
// which the launch and play tests expect as the started argument when no protocol is registered.
const std::string local = "C:\\Users\\p\\AppData\\Local";
const std::string local_exe = "C:\\Users\\p\\AppData\\Local\\FiveM\\FiveM.exe";

// Expected URIs are built from the deployment constants, so the tests follow the build: main
// connects by address, second goes through join_host's /join/ path with second_join_code.
std::string main_uri() {
  return "fivem://connect/"s + std::string(deployment::main_server);
}
std::string second_uri() {
  return "fivem://connect/"s + std::string(deployment::join_host) + "/join/" +
         std::string(deployment::second_join_code);
}

// Makes the exe findable: LOCALAPPDATA points at folder and the file exists beneath it. It does
// not register the protocol, so on its own it leads to the exe route.
void install_exe(FakeOs& os, const std::string& folder = local) {
  os.env["LOCALAPPDATA"] = folder;
  os.files.insert(folder + "\\FiveM\\FiveM.exe");
}

// True if the code probed for the exe at all, through any file existence check or a read of the
// registry value named Last Run Location; tests use it to show the protocol route skips the search
// entirely.
bool looked_for_exe(const FakeOs& os) {
  if (!os.file_checks.empty()) return true;
  for (const auto& read : os.registry_reads) {
    if (read.value_name == "Last Run Location") return true;
  }
  return false;
}

TEST(ConnectUri, NamesEachServer) {
  EXPECT_EQ(connect_uri(ServerIndex::main), main_uri());
  EXPECT_EQ(connect_uri(ServerIndex::second), second_uri());
  // The address and port come from the build (a test checkout may use its own port).
  EXPECT_TRUE(std::regex_match(main_uri(), std::regex(R"(fivem://connect/(\d+\.){3}\d+:\d+)")))
      << main_uri();
}

// One row: the SystemRoot value to set (nullopt leaves it unset) and the explorer path
// spawn_explorer must start.
struct SystemRootCase {
  std::optional<std::string> system_root;
  std::string program;
};

TEST(SpawnExplorer, ProgramFromSystemRootWhenAbsolute) {
  const SystemRootCase cases[] = {
      {std::nullopt, "C:\\Windows\\explorer.exe"},
      {"", "C:\\Windows\\explorer.exe"},
      {"Windows", "C:\\Windows\\explorer.exe"},
      {"\\Windows", "C:\\Windows\\explorer.exe"},
      {"C:", "C:\\Windows\\explorer.exe"},
      {"C:Windows", "C:\\Windows\\explorer.exe"},
      {"D:\\WINNT", "D:\\WINNT\\explorer.exe"},
      {"D:\\WINNT\\", "D:\\WINNT\\explorer.exe"},
      {"D:/Win", "D:/Win\\explorer.exe"},
      {"\\\\server\\share\\Windows", "\\\\server\\share\\Windows\\explorer.exe"},
      {"\\\\?\\C:\\Windows", "\\\\?\\C:\\Windows\\explorer.exe"},
  };
  // A fresh FakeOs per row, so no environment or start record carries over between rows.
  for (const auto& c : cases) {
    FakeOs os;
    if (c.system_root) os.env["SystemRoot"] = *c.system_root;
    ASSERT_TRUE(spawn_explorer(os, "fivem://connect/x").ok());
    ASSERT_EQ(os.started.size(), 1u);
    EXPECT_EQ(os.started[0].program, c.program) << c.system_root.value_or("(unset)");
    EXPECT_EQ(os.started[0].argument, "fivem://connect/x");
    // The program is quoted in the command line while this blank-free target stays bare; compare
    // the next test, where a target containing a blank is quoted.
    EXPECT_EQ(os.started[0].command_line, "\"" + c.program + "\" fivem://connect/x");
  }
}

// With SystemRoot unset the default explorer path is used; the blank in the user folder makes the
// target one quoted argument so explorer receives it whole.
TEST(SpawnExplorer, PathWithBlanksIsOneQuotedArgument) {
  FakeOs os;
  const std::string exe = "C:\\Users\\p q\\AppData\\Local\\FiveM\\FiveM.exe";
  ASSERT_TRUE(spawn_explorer(os, exe).ok());
  ASSERT_EQ(os.started.size(), 1u);
  EXPECT_EQ(os.started[0].argument, exe);
  EXPECT_EQ(os.started[0].command_line, "\"C:\\Windows\\explorer.exe\" \"" + exe + "\"");
}

// The OS error text is replaced by the fixed code launch_failed, so the reply never carries the
// system's message; open_fivem_download below passes its text through instead.
TEST(SpawnExplorer, FailsWithLaunchFailedAndDropsTheReason) {
  FakeOs os;
  os.start_error = "Access is denied. (os error 5)";
  auto started = spawn_explorer(os, "fivem://connect/x");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "launch_failed");
}

// The s suffix keeps the NUL and the text after it inside the string; such a target is refused
// before any start attempt, with the same launch_failed as an OS failure.
TEST(SpawnExplorer, TargetHoldingNulIsNeverStarted) {
  FakeOs os;
  auto started = spawn_explorer(os, "fivem://connect/x\0 evil"s);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "launch_failed");
  EXPECT_TRUE(os.start_attempts.empty());
}

// With the protocol registered the chosen server's URI goes to explorer and value() is false,
// meaning the exe was not started directly; the exe is installed too, yet looked_for_exe shows it
// was never searched for.
TEST(LaunchFivem, ProtocolRegisteredPassesTheServersUri) {
  for (auto [server, uri] :
       {std::pair{ServerIndex::main, main_uri()}, std::pair{ServerIndex::second, second_uri()}}) {
    FakeOs os;
    os.register_protocol();
    install_exe(os);
    auto outcome = launch_fivem(os, server);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome.value());
    ASSERT_EQ(os.started.size(), 1u);
    EXPECT_EQ(os.started[0].argument, uri);
    EXPECT_FALSE(looked_for_exe(os));
  }
}

// Without the protocol the server choice is not carried: both servers start the same local exe
// path and value() is true.
TEST(LaunchFivem, WithoutProtocolStartsTheExeForEitherServer) {
  for (auto server : {ServerIndex::main, ServerIndex::second}) {
    FakeOs os;
    install_exe(os);
    auto outcome = launch_fivem(os, server);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_TRUE(outcome.value());
    ASSERT_EQ(os.started.size(), 1u);
    EXPECT_EQ(os.started[0].argument, local_exe);
  }
}

// Once the protocol is registered a failed start is final: exactly one attempt, with the URI, and
// no search for the exe as a second route.
TEST(LaunchFivem, FailedProtocolStartDoesNotFallBackToTheExe) {
  FakeOs os;
  os.register_protocol();
  install_exe(os);
  os.start_error = "no";
  auto outcome = launch_fivem(os, ServerIndex::main);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "launch_failed");
  ASSERT_EQ(os.start_attempts.size(), 1u);
  EXPECT_EQ(os.start_attempts[0].argument, main_uri());
  EXPECT_FALSE(looked_for_exe(os));
}

// Nothing installed yields fivem_missing before any start attempt; an exe that exists but fails to
// start yields launch_failed.
TEST(LaunchFivem, FailureTexts) {
  {
    FakeOs os;
    auto outcome = launch_fivem(os, ServerIndex::main);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "fivem_missing");
    EXPECT_TRUE(os.start_attempts.empty());
  }
  {
    FakeOs os;
    install_exe(os);
    os.start_error = "no";
    auto outcome = launch_fivem(os, ServerIndex::second);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "launch_failed");
  }
}

// play maps the launch outcome onto the reply: false becomes "ok", true becomes "opened", and
// error codes come back unchanged. It takes no server argument and starts the main server's URI.
TEST(PlayCommand, RepliesOkOpenedOrTheFailure) {
  {
    FakeOs os;
    os.register_protocol();
    auto reply = play(os, "bar");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), shell::Json("ok"));
    ASSERT_EQ(os.started.size(), 1u);
    EXPECT_EQ(os.started[0].argument, main_uri());
    EXPECT_EQ(os.started[0].command_line, "\"C:\\Windows\\explorer.exe\" " + main_uri());
    EXPECT_FALSE(looked_for_exe(os));
  }
  {
    FakeOs os;
    install_exe(os);
    auto reply = play(os, "bar");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), shell::Json("opened"));
    ASSERT_EQ(os.started.size(), 1u);
    EXPECT_EQ(os.started[0].argument, local_exe);
  }
  {
    FakeOs os;
    auto reply = play(os, "bar");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "fivem_missing");
  }
  {
    FakeOs os;
    os.register_protocol();
    os.start_error = "no";
    auto reply = play(os, "bar");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "launch_failed");
  }
}

// play keeps no debounce: back-to-back calls each start a process.
TEST(PlayCommand, TwoRequestsStartFivemTwice) {
  FakeOs os;
  os.register_protocol();
  ASSERT_TRUE(play(os, "bar").ok());
  ASSERT_TRUE(play(os, "bar").ok());
  EXPECT_EQ(os.started.size(), 2u);
}

// The dump is compared as text, so keys must come out as installed then protocol, with no spaces.
// With the protocol registered, installed is reported true without searching for the exe.
TEST(FivemStateCommand, RepliesCompactlyInKeyOrder) {
  {
    FakeOs os;
    os.register_protocol();
    install_exe(os);
    auto reply = fivem_state(os, "bar");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value().dump(), R"({"installed":true,"protocol":true})");
    EXPECT_FALSE(looked_for_exe(os));
  }
  {
    FakeOs os;
    install_exe(os);
    auto reply = fivem_state(os, "bar");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value().dump(), R"({"installed":true,"protocol":false})");
  }
  {
    FakeOs os;
    auto reply = fivem_state(os, "bar");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value().dump(), R"({"installed":false,"protocol":false})");
  }
  {
    FakeOs os;  // a folder where the program should be is not an installation
    os.env["LOCALAPPDATA"] = local;
    os.directories.insert(local_exe);
    auto reply = fivem_state(os, "bar");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value().dump(), R"({"installed":false,"protocol":false})");
  }
}

// fivem_state only inspects; it neither starts a process nor opens a URL, even with the exe
// present.
TEST(FivemStateCommand, StartsNothing) {
  FakeOs os;
  install_exe(os);
  ASSERT_TRUE(fivem_state(os, "bar").ok());
  EXPECT_TRUE(os.start_attempts.empty());
  EXPECT_TRUE(os.open_attempts.empty());
}

TEST(OpenFivemDownloadCommand, OpensTheSiteRoot) {
  FakeOs os;
  auto reply = open_fivem_download(os, "bar");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply.value().is_null());
  ASSERT_EQ(os.opened_urls.size(), 1u);
  EXPECT_EQ(os.opened_urls[0], "https://"s + std::string(deployment::fivem_web_host) + "/");
  EXPECT_TRUE(os.start_attempts.empty());
}

// Unlike the launch commands, the system's error text is returned as is.
TEST(OpenFivemDownloadCommand, PassesTheSystemsTextThrough) {
  FakeOs os;
  os.open_error = "Application not found (os error 1155)";
  auto reply = open_fivem_download(os, "bar");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Application not found (os error 1155)");
}

// Each call opens the page again; nothing suppresses repeats.
TEST(OpenFivemDownloadCommand, NoDebounce) {
  FakeOs os;
  ASSERT_TRUE(open_fivem_download(os, "bar").ok());
  ASSERT_TRUE(open_fivem_download(os, "bar").ok());
  EXPECT_EQ(os.opened_urls.size(), 2u);
}

// Each command checks its caller before anything else: any label other than exactly bar gets
// forbidden, and the fake records no registry read, file check, start or open.
TEST(FivemCommands, OtherCallersAreForbiddenWithNoEffect) {
  using Command = shell::CommandReply (*)(os::OsServices&, std::string_view);
  const Command commands[] = {play, fivem_state, open_fivem_download};
  using namespace std::string_view_literals;
  // The sv literals keep the blanks and the NUL, so "bar\0" has length 4 and must not match bar;
  // "Bar" shows the match is case-sensitive.
  for (auto caller : {"site"sv, ""sv, "main"sv, "Bar"sv, "bar "sv, " bar"sv, "bar\0"sv}) {
    for (auto command : commands) {
      FakeOs os;
      os.register_protocol();
      install_exe(os);
      auto reply = command(os, caller);
      ASSERT_FALSE(reply.ok()) << "[" << caller << "]";
      EXPECT_EQ(reply.error(), "forbidden");
      EXPECT_TRUE(os.registry_reads.empty());
      EXPECT_TRUE(os.file_checks.empty());
      EXPECT_TRUE(os.start_attempts.empty());
      EXPECT_TRUE(os.open_attempts.empty());
    }
  }
}

}  // namespace
}  // namespace qvl::fivem
