#pragma once
// Update archives: a ZIP held in memory unpacked into a new private folder, refusing every entry
// that could land outside it.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qvl::update {

// Nothing when the entry name stays inside the folder it is unpacked into, else why not:
// absolute paths, drive letters, backslashes, "." or ".." components, NUL or empty names.
Status check_entry_name(std::string_view name);

// Unpacks every entry of `archive` into `folder`, which must exist and be empty. Symbolic links
// and names failing check_entry_name refuse the whole archive.
Status unpack_zip(std::string_view archive, const std::filesystem::path& folder);

// The first regular file directly in `folder`, in listing order, whose extension is exactly
// "exe" or "msi"; empty when there is none.
std::filesystem::path find_installer_in(const std::filesystem::path& folder);

// A new folder only this user can enter, under the system's temporary folder.
Result<std::filesystem::path> make_private_folder();

}  // namespace qvl::update
