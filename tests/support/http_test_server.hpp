#pragma once
// Loopback HTTP(S) servers for unit tests: runs tests/support/http_test_server.py, tells it what
// to answer, and reads back what it was asked. Also makes a throw-away certificate authority
// with openssl. Needs QVL_TEST_SUPPORT_DIR defined to the tests/support folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

// The interpreter that runs the server script; the build may name a quick-starting one.
#ifndef QVL_TEST_PYTHON
#define QVL_TEST_PYTHON "python3"
#endif

namespace qvl::testing {

// A private folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvl-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A test certificate authority and two server certificates that it signed: one for localhost
// and 127.0.0.1, one for a name that loopback never has.
struct TestPki {
  TempDir dir;
  std::string ca_cert, server_cert, server_key, other_cert, other_key;

  TestPki() {
    const auto d = dir.path();
    ca_cert = (d / "ca.pem").string();
    server_cert = (d / "server.pem").string();
    server_key = (d / "server.key").string();
    other_cert = (d / "other.pem").string();
    other_key = (d / "other.key").string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run("openssl req -x509" + ec + "-keyout " + (d / "ca.key").string() + " -out " + ca_cert +
        " -days 2 -subj '/CN=QVL Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    issue("server", "localhost", "DNS:localhost,IP:127.0.0.1", server_cert, server_key);
    issue("other", "wrong.example", "DNS:wrong.example", other_cert, other_key);
  }

 private:
  void issue(const std::string& name, const std::string& cn, const std::string& san,
             const std::string& cert, const std::string& key) {
    const auto d = dir.path();
    const std::string ext = (d / (name + ".ext")).string();
    std::ofstream(ext) << "subjectAltName=" << san
                       << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature"
                          "\nextendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash"
                          "\nauthorityKeyIdentifier=keyid\n";
    const std::string csr = (d / (name + ".csr")).string();
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key +
        " -out " + csr + " -subj '/CN=" + cn + "'");
    run("openssl x509 -req -in " + csr + " -CA " + ca_cert + " -CAkey " + (d / "ca.key").string() +
        " -CAcreateserial -days 2 -out " + cert + " -extfile " + ext);
  }
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
};

class HttpTestServer {
 public:
  struct Listener {
    std::string name;
    std::string scheme = "http";  // or "https" with cert and key
    std::string cert, key;
  };

  explicit HttpTestServer(const std::vector<Listener>& listeners) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args{QVL_TEST_PYTHON, QVL_TEST_SUPPORT_DIR "/http_test_server.py"};
    for (const auto& l : listeners) {
      schemes_[l.name] = l.scheme;
      args.push_back("--listen");
      args.push_back(l.name + ":" + l.scheme +
                     (l.scheme == "https" ? ":" + l.cert + ":" + l.key : ""));
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const int rc = posix_spawnp(&pid_, QVL_TEST_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    if (rc != 0) throw std::runtime_error("cannot start python3");
    commands_ = fdopen(to_child[1], "w");
    answers_ = fdopen(from_child[0], "r");
    const auto hello = read_answer();
    for (const auto& [name, port] : hello.at("ports").items()) ports_[name] = port.get<int>();
  }

  ~HttpTestServer() {
    if (commands_) fclose(commands_);  // end of input stops the server
    if (answers_) fclose(answers_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port(const std::string& listener) const { return ports_.at(listener); }

  // "<scheme>://<host>:<port><path>" for one listener.
  std::string url(const std::string& listener, const std::string& path,
                  const std::string& host = "127.0.0.1") const {
    return schemes_.at(listener) + "://" + host + ":" + std::to_string(port(listener)) + path;
  }

  // What the server answers at `path`: {"status", "body", "headers", "mode", "body_size",
  // "delay_ms"}; see the script.
  void route(const std::string& path, nlohmann::json spec) {
    spec["cmd"] = "route";
    spec["path"] = path;
    command(spec);
  }

  // Every request seen so far (all listeners), oldest first.
  nlohmann::json log() { return command({{"cmd", "log"}}).at("log"); }

  // Requests seen for one path.
  std::vector<nlohmann::json> requests(const std::string& path) {
    std::vector<nlohmann::json> found;
    for (const auto& entry : log()) {
      if (entry.at("path") == path) found.push_back(entry);
    }
    return found;
  }

  void clear_log() { command({{"cmd", "clear"}}); }

  // Lets an answer with held pieces at `path` send its next piece.
  void next_piece(const std::string& path) { command({{"cmd", "next"}, {"path", path}}); }

 private:
  nlohmann::json command(const nlohmann::json& message) {
    const std::string line = message.dump() + "\n";
    if (fputs(line.c_str(), commands_) < 0 || fflush(commands_) != 0) {
      throw std::runtime_error("test server gone");
    }
    auto answer = read_answer();
    if (!answer.value("ok", false)) throw std::runtime_error("test server: " + answer.dump());
    return answer;
  }

  nlohmann::json read_answer() {
    std::string line;
    for (int c; (c = fgetc(answers_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    if (line.empty()) throw std::runtime_error("test server did not answer");
    return nlohmann::json::parse(line);
  }

  pid_t pid_ = -1;
  FILE* commands_ = nullptr;
  FILE* answers_ = nullptr;
  std::map<std::string, int> ports_;
  std::map<std::string, std::string> schemes_;
};

}  // namespace qvl::testing
