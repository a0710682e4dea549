// The one file layer, on the POSIX calls themselves so that every open says
// exactly how it treats links, special files and descriptor inheritance.
#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/base/os_error.h"
#include "platform/base/random.h"

namespace velto::platform {

namespace fs = std::filesystem;

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  // close() is never retried on Linux: the descriptor is gone even on EINTR.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Flags of every open that reads: no descriptor leaks into children, a pipe
// or device never blocks the open, and a terminal never becomes ours.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Folders bigger than this are read in pieces of this size.
constexpr std::size_t kChunk = 64 * 1024;

Status fail_errno(int error) {
  return fail(io_error_text(error));
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openat_retrying(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `data`; 0 or the errno of the failed write.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// One read, retried while interrupted.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

EntryMetadata metadata_of(const struct stat& info) {
  EntryMetadata metadata;
  if (S_ISDIR(info.st_mode)) {
    metadata.kind = EntryKind::kFolder;
  } else if (S_ISREG(info.st_mode)) {
    metadata.kind = EntryKind::kRegularFile;
  } else if (S_ISLNK(info.st_mode)) {
    metadata.kind = EntryKind::kSymlink;
  }
  metadata.mode = info.st_mode & 07777;
  metadata.size = static_cast<std::uint64_t>(info.st_size);
  return metadata;
}

// The folder that holds `path` and the entry's name in it; the path is taken
// as written (a final "/" names the folder before it). A final "." or ".."
// gives an empty name: such a path names no entry of its own parent.
struct ParentAndName {
  fs::path parent;
  std::string name;
};

ParentAndName split(const fs::path& path) {
  fs::path entry = path;
  while (!entry.empty() && !entry.has_filename() && entry != entry.root_path()) {
    entry = entry.parent_path();
  }
  ParentAndName result{entry.parent_path(), entry.filename().string()};
  if (result.name == "." || result.name == "..") result.name.clear();
  if (result.parent.empty()) result.parent = ".";
  return result;
}

// A name for a temporary file next to `name`, unlikely to be taken and short
// enough for any file system's name limit.
std::string temporary_name(const std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t random = 0;
  // The temporary is created with O_EXCL, so a weak name only risks a retry.
  if (!random_bytes({reinterpret_cast<std::uint8_t*>(&random), sizeof random})) {
    random = static_cast<std::uint64_t>(::getpid()) << 32;
  }
  random ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
  // g++ 12 reports a bogus -Wrestrict inside libstdc++'s string code here
  // (GCC bug 105329).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  return "." + name.substr(0, 200) + "." + suffix + ".tmp";
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace

Status make_folders(const fs::path& folder, mode_t mode) {
  fs::path target = folder.lexically_normal();
  if (!target.has_filename() && target.has_parent_path() && target != target.root_path()) {
    target = target.parent_path();
  }
  if (target.empty()) return fail_errno(ENOENT);
  if (::mkdir(target.c_str(), mode) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    fs::path parent = target.parent_path();
    if (parent.empty() || parent == target) return fail_errno(error);
    if (auto made = make_folders(parent, mode); !made) return made;
    if (::mkdir(target.c_str(), mode) == 0) return {};
    error = errno;
  }
  if (error == EEXIST) {
    // Something is there already: fine when it is (or leads to) a folder,
    // also when another process made it a moment ago.
    struct stat info;
    if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  }
  return fail_errno(error);
}

Result<EntryMetadata> entry_metadata(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return fail(last_io_error_text());
  return metadata_of(info);
}

Result<EntryMetadata> file_metadata(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return fail(last_io_error_text());
  return metadata_of(info);
}

Result<std::vector<std::string>> list_folder(const fs::path& folder) {
  FileDescriptor fd(open_retrying(folder.c_str(), kReadFlags | O_DIRECTORY));
  if (!fd.valid()) return fail(last_io_error_text());
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return fail(last_io_error_text());
  fd.release();  // now owned by `dir`
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  if (error != 0) return fail(io_error_text(error));
  return names;
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  FileDescriptor fd(open_retrying(path.c_str(), kReadFlags));
  if (!fd.valid()) return fail(last_io_error_text());
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return fail(last_io_error_text());
  if (!S_ISREG(info.st_mode)) return fail(kNotRegularFile);
  // The size is only a hint (a file may grow while read, and some kernel
  // files say 0), but a file already too large is refused without reading.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return fail(kFileTooLarge);

  // Reading stops one byte past the limit: that byte alone proves the file
  // is too large.
  const std::size_t limit =
      max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  std::string content;
  content.reserve(std::min<std::size_t>(static_cast<std::size_t>(size) + 1, limit));
  while (content.size() < limit) {
    const std::size_t old_size = content.size();
    const std::size_t want = std::min(kChunk, limit - old_size);
    content.resize(old_size + want);
    ssize_t got = read_some(fd.get(), content.data() + old_size, want);
    if (got < 0) return fail(last_io_error_text());
    content.resize(old_size + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (content.size() > max_bytes) return fail(kFileTooLarge);
  return content;
}

Status write_file_atomic(const fs::path& target, std::string_view content, mode_t mode) {
  const ParentAndName place = split(target);
  if (place.name.empty()) return fail_errno(EISDIR);

  FileDescriptor fd;
  fs::path temporary;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temporary = place.parent / temporary_name(place.name);
    fd = FileDescriptor(open_retrying(temporary.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid() && errno != EEXIST) return fail(last_io_error_text());
  }
  if (!fd.valid()) return fail(last_io_error_text());

  auto give_up = [&](int error) {
    ::unlink(temporary.c_str());
    return fail_errno(error);
  };
  if (int error = write_all(fd.get(), content.data(), content.size())) return give_up(error);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  // A failed close can be the first report of a failed write (e.g. NFS).
  if (::close(fd.release()) != 0 && errno != EINTR) return give_up(errno);
  // rename() replaces whatever entry is at the target, a symbolic link
  // included, and never writes through it.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return give_up(errno);

  // The new name itself is made durable too; a file system that cannot
  // flush a folder still has the file in place, so this is best effort.
  FileDescriptor folder(open_retrying(place.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

Status copy_file(const fs::path& source, const fs::path& target) {
  FileDescriptor in(open_retrying(source.c_str(), kReadFlags));
  if (!in.valid()) return fail(last_io_error_text());
  struct stat source_info;
  if (::fstat(in.get(), &source_info) != 0) return fail(last_io_error_text());
  if (!S_ISREG(source_info.st_mode)) return fail(kNotRegularFile);

  // The read/write/execute bits travel; set-user-ID, set-group-ID and sticky
  // bits do not, so a copy never becomes a privileged program by accident.
  const mode_t bits = source_info.st_mode & 0777;
  // O_NONBLOCK keeps a pipe at the target from blocking the open; the target
  // is cut short only once it is known to be another regular file, so a copy
  // onto the source itself cannot empty it.
  FileDescriptor out(open_retrying(
      target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, bits));
  if (!out.valid()) return fail(last_io_error_text());
  struct stat target_info;
  if (::fstat(out.get(), &target_info) != 0) return fail(last_io_error_text());
  if (!S_ISREG(target_info.st_mode)) return fail(kNotRegularFile);
  if (target_info.st_dev == source_info.st_dev && target_info.st_ino == source_info.st_ino) {
    return fail_errno(EINVAL);
  }
  if (::ftruncate(out.get(), 0) != 0) return fail(last_io_error_text());
  int error;
  do {
    error = ::fchmod(out.get(), bits) == 0 ? 0 : errno;
  } while (error == EINTR);
  if (error != 0) return fail_errno(error);

  std::string buffer(kChunk, '\0');
  for (;;) {
    ssize_t got = read_some(in.get(), buffer.data(), buffer.size());
    if (got < 0) return fail(last_io_error_text());
    if (got == 0) break;
    if (int failed = write_all(out.get(), buffer.data(), static_cast<std::size_t>(got))) {
      return fail_errno(failed);
    }
  }
  if (::close(out.release()) != 0 && errno != EINTR) return fail(last_io_error_text());
  return {};
}

Result<std::string> read_symlink_target(const fs::path& link) {
  std::string text(256, '\0');
  for (;;) {
    ssize_t got = ::readlink(link.c_str(), text.data(), text.size());
    if (got < 0) return fail(last_io_error_text());
    // A full buffer may mean a cut-off text: try again with more room.
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

Status create_symlink(const std::string& target, const fs::path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return fail(last_io_error_text());
  return {};
}

Status set_mode_bits(const fs::path& path, mode_t mode) {
  int result;
  do {
    result = ::chmod(path.c_str(), mode);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return fail(last_io_error_text());
  return {};
}

Status rename_path(const fs::path& source, const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return fail(last_io_error_text());
  return {};
}

Status exchange_paths(const fs::path& first, const fs::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(last_io_error_text());
  }
  return {};
}

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_io_error_text());
  return {};
}

namespace {

// Removes the folder `name` inside the open folder `parent` with all it holds.
// Every step is relative to an open descriptor and every open refuses a
// symbolic link, so a link swapped in at any moment is removed as a link and
// the walk never leaves the tree. The first failure is kept; the walk goes on
// so that as much as possible is gone.
int remove_folder_at(int parent, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  FileDescriptor fd(openat_retrying(parent, name, kFlags));
  if (!fd.valid() && errno == EACCES) {
    // A folder we may not read (but own): open it up and try once more. With
    // AT_SYMLINK_NOFOLLOW a link is never changed instead.
    if (::fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) == 0) {
      fd = FileDescriptor(openat_retrying(parent, name, kFlags));
    }
    if (!fd.valid()) errno = EACCES;
  }
  if (!fd.valid()) {
    // Not a folder after all (replaced meanwhile): remove it as an entry.
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
    }
    return errno == ENOENT ? 0 : errno;
  }

  // Entries of a folder without write or search permission cannot be
  // removed; the owner may grant both to itself first.
  struct stat info;
  if (::fstat(fd.get(), &info) == 0 && (info.st_mode & 0300) != 0300) {
    ::fchmod(fd.get(), (info.st_mode & 07777) | 0700);
  }

  // The names are read first and the listing closed, so that each level of
  // the walk holds one descriptor.
  std::vector<std::string> names;
  int first_error = 0;
  {
    int listing_fd = ::dup(fd.get());
    if (listing_fd < 0) return errno;
    DIR* dir = ::fdopendir(listing_fd);
    if (dir == nullptr) {
      int error = errno;
      ::close(listing_fd);
      return error;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        first_error = errno;
        break;
      }
      std::string_view entry_name(entry->d_name);
      if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
    }
    ::closedir(dir);
  }

  for (const auto& entry : names) {
    int error = 0;
    // Unlinking first needs no look at the entry's type; a folder answers
    // EISDIR and is walked into.
    if (::unlinkat(fd.get(), entry.c_str(), 0) != 0) {
      if (errno == EISDIR) {
        error = remove_folder_at(fd.get(), entry.c_str());
      } else if (errno != ENOENT) {
        error = errno;
      }
    }
    if (first_error == 0) first_error = error;
  }
  fd = FileDescriptor();

  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first_error == 0) {
    first_error = errno;
  }
  return first_error;
}

}  // namespace

Status remove_folder_tree(const fs::path& folder) {
  const ParentAndName place = split(folder);
  if (place.name.empty()) return fail_errno(EINVAL);
  FileDescriptor parent(open_retrying(place.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    if (errno == ENOENT) return {};
    return fail(last_io_error_text());
  }
  // A link or file given as the folder is removed itself.
  if (::unlinkat(parent.get(), place.name.c_str(), 0) == 0) return {};
  if (errno == ENOENT) return {};
  if (errno != EISDIR) return fail(last_io_error_text());
  if (int error = remove_folder_at(parent.get(), place.name.c_str())) return fail_errno(error);
  return {};
}

}  // namespace velto::platform
