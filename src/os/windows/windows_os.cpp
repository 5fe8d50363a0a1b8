#include "os/windows/windows_os.hpp"

#include <windows.h>
// After windows.h, whose definitions it needs.
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "os/windows/wide.hpp"

namespace qvl::os {
namespace {

using win::narrow;
using win::system_error_text;
using win::widen;

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyRef = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using HandleRef = std::unique_ptr<void, HandleCloser>;

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

HKEY root_key(RegistryRoot root) {
  return root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
}

// The attributes of what a reparse point leads to; the link's own attributes say nothing of it.
std::optional<DWORD> followed_attributes(const std::wstring& path) {
  HandleRef file(CreateFileW(path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return info.dwFileAttributes;
}

}  // namespace

Result<std::string> WindowsOs::read_registry_string(RegistryRoot root, std::string_view key,
                                                    std::string_view value_name) {
  if (holds_nul(key) || holds_nul(value_name)) return fail("name holds a NUL character");
  // A 64-bit program reads the 64-bit view, which is where FiveM and the shell register.
  HKEY raw = nullptr;
  LSTATUS status = RegOpenKeyExW(root_key(root), widen(key).c_str(), 0, KEY_READ, &raw);
  if (status != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(status)));
  KeyRef opened(raw);

  const std::wstring name = widen(value_name);
  std::vector<BYTE> data(256);
  DWORD type = REG_NONE;
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // The value may grow between the calls; ask again with what the system now wants.
      data.resize(std::max<std::size_t>(size, data.size() * 2));
      continue;
    }
    if (status != ERROR_SUCCESS) return fail(system_error_text(static_cast<DWORD>(status)));
    data.resize(size);
    break;
  }
  return decode_registry_string(
      type, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<std::string> WindowsOs::environment_variable(std::string_view name) {
  if (name.empty() || holds_nul(name)) return std::nullopt;
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is both "not set" and "set to the empty text".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.assign(length, L'\0');  // the size asked for includes the terminating NUL
  }
}

bool WindowsOs::is_existing_file(std::string_view path) {
  if (path.empty() || holds_nul(path)) return false;
  const std::wstring wide = widen(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
  DWORD attributes = data.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    auto target = followed_attributes(wide);
    if (!target) return false;
    attributes = *target;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Status WindowsOs::start_program(const ProgramStart& start) {
  if (holds_nul(start.program) || holds_nul(start.command_line)) {
    return fail("argument holds a NUL character");
  }
  const std::wstring program = widen(start.program);
  // CreateProcessW may write into the command line, so it gets its own buffer.
  std::wstring command_line = widen(start.command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return fail(system_error_text(GetLastError()));
  }
  // Nothing of the process is kept: both handles go at once.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

Status WindowsOs::open_with_default_handler(std::string_view url) {
  if (holds_nul(url)) return fail(system_error_text(ERROR_INVALID_PARAMETER));
  const std::wstring file = widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The failure comes back as text to the caller; no dialog of the shell's own on top of it.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = nullptr;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(system_error_text(GetLastError()));
  return {};
}

std::string shell_execute_error_text(long long value) {
  switch (value) {
    case 0:
      return system_error_text(ERROR_OUTOFMEMORY);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_BAD_FORMAT:
      return system_error_text(static_cast<DWORD>(value));
    case SE_ERR_SHARE:
      return "a sharing violation occurred (ShellExecuteW returned 26)";
    case SE_ERR_ASSOCINCOMPLETE:
      return "the file name association is incomplete or invalid (ShellExecuteW returned 27)";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return "the DDE transaction failed (ShellExecuteW returned " + std::to_string(value) + ")";
    case SE_ERR_NOASSOC:
      return "no application is associated with the file (ShellExecuteW returned 31)";
    case SE_ERR_DLLNOTFOUND:
      return "the specified DLL was not found (ShellExecuteW returned 32)";
    default:
      return "ShellExecuteW returned " + std::to_string(value);
  }
}

Status WindowsOs::start_installer(std::string_view file, std::string_view parameters) {
  if (holds_nul(file) || holds_nul(parameters)) {
    return fail(system_error_text(ERROR_INVALID_PARAMETER));
  }
  const std::wstring wide_file = widen(file);
  const std::wstring wide_parameters = widen(parameters);
  HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wide_file.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW);
  // Not a handle: a number above 32 for success, otherwise the reason.
  const auto value = static_cast<long long>(reinterpret_cast<INT_PTR>(result));
  if (value > 32) return {};
  return fail(shell_execute_error_text(value));
}

}  // namespace qvl::os
