// The one file layer: every read, write, copy, link and removal of the
// program goes through here. Each operation fails with io_error_text (the
// system's message + " (os error N)"), except where a line says otherwise.
//
// Reads never block on open and never read without bound: only a regular
// file is read (a pipe, device, socket or folder is refused), opened with
// O_NONBLOCK, and one byte past the caller's limit is a failure.
// Writes of whole files go to a temporary file in the same folder that is
// then renamed into place, so a cut-short write never leaves a broken file
// and a symbolic link at the target is replaced, never followed.
//
// Call copy_file and create_symlink qualified (platform::copy_file): with
// std::filesystem::path arguments, argument-dependent lookup also finds the
// std::filesystem functions of the same names and the call is ambiguous.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace velto::platform {

// Owns a file descriptor; closes it on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

enum class EntryKind { kFolder, kRegularFile, kSymlink, kOther };

struct EntryMetadata {
  EntryKind kind = EntryKind::kOther;
  mode_t mode = 0;  // permission bits (07777)
  std::uint64_t size = 0;
};

// The text of a read refused because the entry is not a regular file.
inline constexpr const char* kNotRegularFile = "not a regular file";
// The text of a read refused because the file holds more than the limit.
inline constexpr const char* kFileTooLarge = "file is too large";

// Creates `folder` and every missing ancestor with `mode` (before the umask);
// an existing folder is no error.
[[nodiscard]] Status make_folders(const std::filesystem::path& folder, mode_t mode = 0777);

// The entry itself (a final symbolic link is not followed).
[[nodiscard]] Result<EntryMetadata> entry_metadata(const std::filesystem::path& path);

// The entry a path leads to (symbolic links followed).
[[nodiscard]] Result<EntryMetadata> file_metadata(const std::filesystem::path& path);

// The folder's entry names in the order the file system gives them, without
// "." and "..".
[[nodiscard]] Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder);

// The whole content of a regular file of at most `max_bytes` bytes. A
// non-regular entry fails with kNotRegularFile, a larger file with
// kFileTooLarge; a final symbolic link is followed.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path,
                                            std::size_t max_bytes);

// Writes `content` to `target` atomically with permission bits `mode`
// (before the umask): a temporary file in the same folder, flushed, then
// renamed over the target. A symbolic link at `target` is replaced.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& target,
                                       std::string_view content, mode_t mode = 0666);

// Copies a regular file's content into a new (or truncated) target that gets
// the source's read/write/execute bits (set-ID and sticky bits are dropped);
// owner, times and extended attributes are not copied. A symbolic link at the
// target is not followed (the copy fails); a target that is not a regular
// file fails with kNotRegularFile, one that is the source itself with EINVAL.
[[nodiscard]] Status copy_file(const std::filesystem::path& source,
                               const std::filesystem::path& target);

// The target text of a symbolic link exactly as stored.
[[nodiscard]] Result<std::string> read_symlink_target(const std::filesystem::path& link);

// A new symbolic link at `link` holding `target` as its text.
[[nodiscard]] Status create_symlink(const std::string& target, const std::filesystem::path& link);

// Sets the permission bits, retrying while the call is interrupted.
[[nodiscard]] Status set_mode_bits(const std::filesystem::path& path, mode_t mode);

// One atomic rename within a file system.
[[nodiscard]] Status rename_path(const std::filesystem::path& source,
                                 const std::filesystem::path& target);

// Removes one file or symbolic link (never a folder); a missing entry is no
// error.
[[nodiscard]] Status remove_file(const std::filesystem::path& path);

// Removes the folder and everything inside it without ever following a
// symbolic link (a link is removed, not its target). A missing path is no
// error; a symbolic link given as `folder` is removed itself. Folders inside
// that their owner made read-only or unreadable are opened up and removed. A
// path ending in "." or ".." is refused (EINVAL).
[[nodiscard]] Status remove_folder_tree(const std::filesystem::path& folder);

}  // namespace velto::platform
