#pragma once
// Wide text for the Win32 calls and the system's error messages.

#include <windows.h>

#include <string>
#include <string_view>

namespace qvl::os::win {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's message for `code`, then " (os error ", the code in decimal and ")".
std::string system_error_text(DWORD code);

}  // namespace qvl::os::win
