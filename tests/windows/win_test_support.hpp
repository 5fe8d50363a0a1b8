#pragma once
// Helpers for the tests that run the Win32 code under Wine: folders and files, registry values
// set through the registry's own API, and the records of the child program record_args.exe.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::wintest {

std::wstring wide(std::string_view text);

// Deletes the folder with everything in it (no error when it does not exist).
void remove_tree(const std::string& folder);
// Makes the folder and its parents.
void make_folders(const std::string& folder);
// Makes an empty file, with its folders.
void make_file(const std::string& path);

// The folder of this test program, with a trailing backslash.
std::string own_folder();
// record_args.exe beside this test program, copied to `target` (folders made).
void copy_recorder(const std::string& target);

void set_env(std::string_view name, std::optional<std::string_view> value);

void delete_key(HKEY root, std::string_view key);
void set_value(HKEY root, std::string_view key, std::string_view name, DWORD type,
               const std::string& bytes);

struct Record {
  std::string command_line;       // the raw command line
  std::vector<std::string> args;  // CommandLineToArgvW, without the program
};

// Points QVL_RECORD_FILE at `path` (removing an old record) for children started after this.
void expect_record_at(const std::string& path);
// Waits (bounded) for the child's record.
std::optional<Record> wait_for_record(const std::string& path);

}  // namespace qvl::wintest
