// A child program for the tests: writes the command line it was given, raw and as
// CommandLineToArgvW splits it, to the file named by QVL_RECORD_FILE. The text is UTF-8, each
// part ended by a NUL: the raw line first, then every argument after the program's own.
#include <windows.h>
// After windows.h, whose definitions it needs.
#include <shellapi.h>

#include <string>

#include "os/windows/wide.hpp"

int main() {
  wchar_t target[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"QVL_RECORD_FILE", target, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;

  const wchar_t* line = GetCommandLineW();
  std::string record = qvl::os::win::narrow(line);
  record.push_back('\0');
  int count = 0;
  wchar_t** args = CommandLineToArgvW(line, &count);
  for (int i = 1; args && i < count; ++i) {
    record += qvl::os::win::narrow(args[i]);
    record.push_back('\0');
  }
  LocalFree(args);

  // Written beside the target, then renamed, so a reader never sees half a record.
  const std::wstring partial = std::wstring(target) + L".part";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || !MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING)) return 4;
  return 0;
}
