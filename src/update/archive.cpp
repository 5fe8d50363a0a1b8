/*
 * Unpacks a ZIP held in memory into an existing folder using libzip, which is loaded at run time;
 * it also finds an installer file in a folder and makes a private temporary folder. unpack_zip
 * first binds libzip through load_libzip and opens the archive over the caller's buffer. It then
 * checks every entry name and refuses symbolic links before anything is written. Only then does it
 * create folders one component at a time with openat, relative to descriptors held by Fd, never
 * following links and never overwriting a file. The pointers in zip_api are shared by every helper
 * here, so libzip() may only be used after load_libzip has succeeded.
 */
#include "update/archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/loaded_library.hpp"

namespace qvl::update {
namespace {

// libzip, opened by the first archive an update brings rather than at start-up.
struct ZipApi {
  // Each pointer has the exact type of the libzip function it is named after, so calls through it
  // are type-checked. All of them stay null until load_libzip binds them.
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_file_strerror) file_strerror = nullptr;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes = nullptr;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
};

// One shared table, filled in place by load_libzip and read through libzip().
ZipApi zip_api;

// The library object is built on the first call and lives for the rest of the process. Each call
// hands it the same symbol list, binding every pointer in zip_api. unpack_zip stops at once when
// the returned Status fails.
Status load_libzip() {
  using L = LoadedLibrary;
  static L library(QVL_LIBZIP_SONAME);
  return library.open(
      {L::symbol(zip_api.discard, "zip_discard"), L::symbol(zip_api.fclose, "zip_fclose"),
       L::symbol(zip_api.fopen_index, "zip_fopen_index"),
       L::symbol(zip_api.strerror, "zip_strerror"), L::symbol(zip_api.fread, "zip_fread"),
       L::symbol(zip_api.file_strerror, "zip_file_strerror"),
       L::symbol(zip_api.file_get_external_attributes, "zip_file_get_external_attributes"),
       L::symbol(zip_api.error_init, "zip_error_init"),
       L::symbol(zip_api.source_buffer_create, "zip_source_buffer_create"),
       L::symbol(zip_api.error_strerror, "zip_error_strerror"),
       L::symbol(zip_api.error_fini, "zip_error_fini"),
       L::symbol(zip_api.open_from_source, "zip_open_from_source"),
       L::symbol(zip_api.source_free, "zip_source_free"),
       L::symbol(zip_api.get_num_entries, "zip_get_num_entries"),
       L::symbol(zip_api.get_name, "zip_get_name")});
}

// Only once load_libzip() has succeeded.
const ZipApi& libzip() {
  return zip_api;
}

// Deleters for unique_ptr, so the archive and each entry are released on every early return. They
// call through libzip(), so they are only valid once libzip is loaded.
struct ZipCloser {
  void operator()(zip_t* archive) const { libzip().discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { libzip().fclose(file); }
};

// Owns one descriptor; -1 means none. It can only be moved, and the destructor closes whatever
// descriptor it still holds.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The self-check matters: without it, reset() would close the very descriptor that is about to
  // be kept.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Reads errno, so it must be called straight after the failing system call.
Error system_error(const std::string& what) {
  return fail(what + ": " + std::strerror(errno));
}

// Splits on '/'. "a/b/c" gives {a,b,c}, "a//b" gives {a,"",b}, and "a/b/" gives {a,b} because the
// loop stops once the rest is empty. An empty name gives no parts.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    parts.push_back(name.substr(0, slash));
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  }
  return parts;
}

// Opens (making it when missing) a folder below `parent`, never following a link.
Result<Fd> open_folder(int parent, std::string_view name) {
  const std::string part(name);
  // EEXIST is accepted so that folders made for earlier entries, or already present, are reused.
  // New folders get mode 0700.
  if (mkdirat(parent, part.c_str(), 0700) != 0 && errno != EEXIST) {
    return system_error("cannot make folder " + part);
  }
  // O_NOFOLLOW makes this fail when the component is a symbolic link, so a planted link cannot
  // redirect later writes.
  Fd fd(openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return system_error("cannot open folder " + part);
  return fd;
}

Status write_entry(zip_t* archive, zip_uint64_t index, int folder, std::string_view name) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(libzip().fopen_index(archive, index, 0));
  if (!entry) return fail(std::string("cannot read archive entry: ") + libzip().strerror(archive));
  const std::string file(name);
  // With O_EXCL, a file that already exists, including one written by an earlier entry of the same
  // name, makes the write fail instead of being overwritten.
  Fd out(openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return system_error("cannot write " + file);
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const zip_int64_t got = libzip().fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0)
      return fail(std::string("cannot read archive entry: ") + libzip().file_strerror(entry.get()));
    // A read of zero bytes marks the end of the entry.
    if (got == 0) break;
    // write may take fewer bytes than asked, so `done` advances by what was taken. EINTR retries
    // the same slice.
    for (zip_int64_t done = 0; done < got;) {
      const ssize_t wrote =
          write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return system_error("cannot write " + file);
      }
      done += wrote;
    }
  }
  return {};
}

// For entries made on UNIX, the upper 16 bits of the external attributes hold the file mode. When
// the attributes cannot be read, or come from another system, the entry is not counted as a link.
bool is_symlink_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (libzip().file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
    return false;
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

}  // namespace

// Worked cases: "a/../b" fails on "..", "C:x" fails as a drive letter, and "dir/" passes because
// its components are just {dir}. Empty components from "a//b" pass here.
Status check_entry_name(std::string_view name) {
  if (name.empty()) return fail("empty name");
  if (name.find('\0') != std::string_view::npos) return fail("NUL in the name");
  if (name.find('\\') != std::string_view::npos) return fail("backslash in the name");
  if (name.front() == '/') return fail("absolute path");
  if (name.size() >= 2 && name[1] == ':') return fail("drive letter");
  for (std::string_view part : components(name)) {
    if (part == "." || part == "..") return fail("\"" + std::string(part) + "\" in the path");
    if (part.find(':') != std::string_view::npos) return fail("\":\" in the path");
  }
  return {};
}

Status unpack_zip(std::string_view data, const std::filesystem::path& folder) {
  if (auto loaded = load_libzip(); !loaded)
    return fail("cannot read the archive: " + loaded.error());
  zip_error_t error;
  libzip().error_init(&error);
  // The source reads the download where it lies; no copy is made.
  zip_source_t* source = libzip().source_buffer_create(data.data(), data.size(), 0, &error);
  if (!source) {
    std::string text = libzip().error_strerror(&error);
    libzip().error_fini(&error);
    return fail("cannot read the archive: " + text);
  }
  // Once the open succeeds, the archive owns the source. On failure the source is still the
  // caller's and is freed below.
  std::unique_ptr<zip_t, ZipCloser> archive(libzip().open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    libzip().source_free(source);
    std::string text = libzip().error_strerror(&error);
    libzip().error_fini(&error);
    return fail("cannot read the archive: " + text);
  }
  libzip().error_fini(&error);

  // O_NOFOLLOW refuses a link in place of the folder itself. Every later path is opened relative
  // to this descriptor.
  Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return system_error("cannot open " + folder.string());

  const zip_int64_t count = libzip().get_num_entries(archive.get(), 0);
  // Every name is judged before anything is written.
  std::vector<std::string> names;
  // First pass: any bad name or link returns before a single byte is written, so a refused archive
  // leaves the folder untouched.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw =
        libzip().get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) return fail("cannot read the archive's entry list");
    std::string name(raw);
    if (auto valid = check_entry_name(name); !valid) {
      return fail("archive entry refused (" + valid.error() + ")");
    }
    if (is_symlink_entry(archive.get(), i)) return fail("archive entry refused (symbolic link)");
    names.push_back(std::move(name));
  }

  // Second pass: names[i] belongs to entry i because the first pass pushed exactly one name per
  // index.
  for (zip_int64_t i = 0; i < count; ++i) {
    std::vector<std::string_view> parts = components(names[i]);
    // A trailing '/' marks a folder entry. back() is safe because check_entry_name refused empty
    // names.
    const bool is_folder = names[i].back() == '/';
    Fd current;
    int at = root.get();
    // For "a/b/f.txt", parts is {a,b,f.txt} and folders is 2: a is opened under the root, b under
    // a, and f.txt is written in b. For "a/b/", both folders are made and nothing is written.
    const std::size_t folders = is_folder ? parts.size() : parts.size() - 1;
    for (std::size_t p = 0; p < folders; ++p) {
      // Empty components from doubled slashes are skipped, so "a//b" lands as a/b.
      if (parts[p].empty()) continue;
      auto next = open_folder(at, parts[p]);
      if (!next) return fail(next.error());
      // The move-assignment closes the previous folder, so apart from the root at most one folder
      // descriptor is open at a time. `at` becomes the parent for the next component.
      current = std::move(*next);
      at = current.get();
    }
    if (is_folder) continue;
    if (auto wrote = write_entry(archive.get(), i, at, parts.back()); !wrote) return wrote;
  }
  return {};
}

std::filesystem::path find_installer_in(const std::filesystem::path& folder) {
  // If the folder cannot be listed, the result is the same empty path as when no installer is
  // found.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
  if (!listing) return {};
  while (dirent* entry = readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    // The size test needs at least one character before the extension, so ".exe" alone is skipped.
    // The match is case-sensitive, so ".EXE" is not found.
    if (name.size() <= 4 || (!name.ends_with(".exe") && !name.ends_with(".msi"))) continue;
    const std::filesystem::path path = folder / entry->d_name;
    struct stat info;
    // lstat does not follow links, so a link to an installer is skipped.
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return {};
}

Result<std::filesystem::path> make_private_folder() {
  std::error_code ignored;
  // An error leaves `base` empty, and "/tmp" is used instead.
  std::filesystem::path base = std::filesystem::temp_directory_path(ignored);
  if (base.empty()) base = "/tmp";
  std::string pattern = (base / "qvl-update-XXXXXX").string();
  // mkdtemp replaces the six X's in the buffer in place and creates the folder with mode 0700; the
  // filled name is returned.
  if (!mkdtemp(pattern.data())) return fail("failed to create temporary directory");
  return std::filesystem::path(pattern);
}

}  // namespace qvl::update
