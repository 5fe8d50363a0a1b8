// The restart starts the program file as it is on disk, even after an installer replaced it by
// a rename while the old one ran.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls in short steps, never past about ten seconds.
template <class Done>
bool wait_for(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) usleep(10 * 1000);
  return done();
}

TEST(Restart, StartsTheProgramFileAsItIsOnDiskAfterARenameReplacedIt) {
  char folder_template[] = "/tmp/qvl-restart-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const fs::path folder = folder_template;
  const fs::path program = folder / "launcher";
  const fs::path mark = folder / "mark";
  const fs::path go = folder / "go";
  fs::copy_file(QVL_RESTART_HELPER, program);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("QVL_MARK", mark.c_str(), 1);
    setenv("QVL_GO", go.c_str(), 1);
    execl(program.c_str(), "launcher", "--from-test", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(wait_for([&] { return read_all(mark) == "started\n"; }));

  // The new release, put in place the way an installer does it.
  const fs::path fresh = folder / "launcher.new";
  std::ofstream(fresh) << "#!/bin/sh\necho \"new $0 $*\" >> \"$QVL_MARK\"\n";
  fs::permissions(fresh, fs::perms::owner_all);
  fs::rename(fresh, program);
  std::ofstream(go) << "";

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(wait_for([&] { return read_all(mark) != "started\n"; }));
  EXPECT_EQ(read_all(mark), "started\nnew " + program.string() + " --from-test\n");
  fs::remove_all(folder);
}

}  // namespace
