#pragma once
// The Win32 OS services: the registry read-only, the process environment, file metadata,
// CreateProcessW, and the shell's ShellExecuteExW / ShellExecuteW. No Win32 type leaves this
// folder.

#include <string>
#include <string_view>

#include "os/services.hpp"

namespace qvl::os {

class WindowsOs final : public OsServices {
 public:
  Result<std::string> read_registry_string(RegistryRoot root, std::string_view key,
                                           std::string_view value_name) override;
  std::optional<std::string> environment_variable(std::string_view name) override;
  bool is_existing_file(std::string_view path) override;
  Status start_program(const ProgramStart& start) override;
  Status open_with_default_handler(std::string_view url) override;
  Status start_installer(std::string_view file, std::string_view parameters) override;
};

// The error text for a ShellExecuteW return value of 32 or less: the system's message where
// the value is a system error code, otherwise a description of the shell's own value.
std::string shell_execute_error_text(long long value);

}  // namespace qvl::os
