#pragma once
// In-memory OS services for unit tests: a registry with value types, environment variables,
// files and folders, records of started programs and opened URLs, and injectable failures.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "os/registry.hpp"
#include "os/services.hpp"

namespace qvl::testing {

// UTF-16LE bytes of `text`, as the registry stores them.
inline std::string utf16le_bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

class FakeOs : public os::OsServices {
 public:
  struct RegistryValue {
    std::uint32_t type = os::registry_type::sz;
    std::string data;  // raw bytes
  };
  struct RegistryRead {
    os::RegistryRoot root;
    std::string key;
    std::string value_name;
  };
  struct Installer {
    std::string file;
    std::string parameters;
  };

  // A string value as Windows stores it: UTF-16LE with its terminating NUL.
  void set_registry_string(os::RegistryRoot root, std::string key, std::string value_name,
                           std::u16string_view text, std::uint32_t type = os::registry_type::sz) {
    std::u16string terminated(text);
    terminated.push_back(u'\0');
    set_registry_raw(root, std::move(key), std::move(value_name), type, utf16le_bytes(terminated));
  }
  void set_registry_raw(os::RegistryRoot root, std::string key, std::string value_name,
                        std::uint32_t type, std::string data) {
    registry[{root, std::move(key), std::move(value_name)}] = RegistryValue{type, std::move(data)};
  }

  Result<std::string> read_registry_string(os::RegistryRoot root, std::string_view key,
                                           std::string_view value_name) override {
    registry_reads.push_back({root, std::string(key), std::string(value_name)});
    auto found = registry.find({root, std::string(key), std::string(value_name)});
    if (found == registry.end()) return fail("The system cannot find the file specified.");
    return os::decode_registry_string(found->second.type, found->second.data);
  }

  std::optional<std::string> environment_variable(std::string_view name) override {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  }

  bool is_existing_file(std::string_view path) override {
    file_checks.emplace_back(path);
    std::string p(path);
    return files.count(p) != 0 && directories.count(p) == 0;
  }

  Status start_program(const os::ProgramStart& start) override {
    start_attempts.push_back(start);
    if (start_error) return fail(*start_error);
    started.push_back(start);
    return {};
  }

  Status open_with_default_handler(std::string_view url) override {
    open_attempts.emplace_back(url);
    if (open_error) return fail(*open_error);
    opened_urls.emplace_back(url);
    return {};
  }

  Status start_installer(std::string_view file, std::string_view parameters) override {
    if (on_installer_start) on_installer_start();
    if (installer_error) return fail(*installer_error);
    installers.push_back({std::string(file), std::string(parameters)});
    return {};
  }

  void register_protocol() {
    set_registry_string(os::RegistryRoot::current_user, "Software\\Classes\\fivem", "URL Protocol",
                        u"");
  }

  std::map<std::tuple<os::RegistryRoot, std::string, std::string>, RegistryValue> registry;
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::set<std::string> directories;

  std::optional<std::string> start_error;      // every program start fails with this
  std::optional<std::string> open_error;       // every URL open fails with this
  std::optional<std::string> installer_error;  // every installer hand-over fails with this
  std::function<void()> on_installer_start;    // told of every attempt, before it fails or not

  std::vector<RegistryRead> registry_reads;
  std::vector<std::string> file_checks;
  std::vector<os::ProgramStart> start_attempts;
  std::vector<os::ProgramStart> started;
  std::vector<std::string> open_attempts;
  std::vector<std::string> opened_urls;
  std::vector<Installer> installers;
};

}  // namespace qvl::testing
