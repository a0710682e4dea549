// Writing and reading "displays.json".
#include "src/presentation/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/base/os_error.h"
#include "platform/base/paths.h"
#include "src/presentation/state.h"

namespace velto::presentation {

namespace {

// A JSON string as nlohmann writes it: quotation mark, reverse solidus and
// control characters escaped, every other character as itself in UTF-8. A
// byte that is not UTF-8 becomes U+FFFD rather than an exception.
void append_json_string(std::string& out, const std::string& text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_optional_id(std::string& out, const std::optional<std::string>& id) {
  if (id) {
    append_json_string(out, *id);
  } else {
    out += "null";
  }
}

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so a failing close (a delayed write error) is seen.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A name beside the target that no other writer (thread or process) uses.
std::filesystem::path temporary_name(const std::filesystem::path& folder) {
  static std::atomic<unsigned> counter{0};
  thread_local std::minstd_rand random{std::random_device{}()};
  return folder /
         ("." + std::string(kDisplayPreferencesFile) + "." + std::to_string(::getpid()) + "." +
          std::to_string(counter.fetch_add(1)) + "." + std::to_string(random()) + ".tmp");
}

Status write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::last_io_error_text());
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string display_preferences_text(const std::optional<std::string>& slide_display,
                                     const std::optional<std::string>& notes_display) {
  std::string text = "{\"display\":";
  append_optional_id(text, slide_display);
  text += ",\"notesDisplay\":";
  append_optional_id(text, notes_display);
  text += "}";
  return text;
}

Status make_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = make_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    error = errno;
  }
  // An existing folder (also one made by a concurrent writer) is no failure;
  // anything else in its place keeps mkdir's own error.
  struct stat info;
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return fail(platform::io_error_text(error));
}

Status write_display_preferences(const std::filesystem::path& folder,
                                 const std::optional<std::string>& slide_display,
                                 const std::optional<std::string>& notes_display) {
  if (auto made = make_folders(folder); !made) return made;
  const std::string text = display_preferences_text(slide_display, notes_display);
  const auto target = platform::path_join(folder, kDisplayPreferencesFile);

  std::filesystem::path temporary;
  int raw = -1;
  for (int attempt = 0; raw < 0 && attempt < 16; ++attempt) {
    temporary = temporary_name(folder);
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return fail(platform::last_io_error_text());
  Fd file(raw);

  auto give_up = [&](std::string message) -> Status {
    ::unlink(temporary.c_str());
    return fail(std::move(message));
  };
  if (auto written = write_all(file.get(), text); !written) return give_up(written.error());
  // On disk before the rename, so a crash leaves the old file or the new one.
  if (::fsync(file.get()) != 0) return give_up(platform::last_io_error_text());
  if (file.close() != 0) return give_up(platform::last_io_error_text());
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return give_up(platform::last_io_error_text());
  }
  return {};
}

DisplayPreferences load_display_preferences(const std::filesystem::path& folder) {
  const auto path = platform::path_join(folder, kDisplayPreferencesFile);
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return DisplayPreferences{};
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return DisplayPreferences{};  // unreadable (a folder, an I/O error)
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  auto read = read_display_preferences_json(bytes);
  if (!read) return DisplayPreferences{};
  return std::move(*read);
}

Status save_display_preferences(const platform::App& app) {
  auto open = current_presentation(app);
  if (!open) return fail(open.error());
  auto folder = app.config_folder();
  if (!folder) return fail(folder.error());
  return write_display_preferences(*folder, open->slide_display, open->notes_display);
}

DisplayPreferences read_display_preferences(const platform::App& app) {
  auto folder = app.config_folder();
  if (!folder) return DisplayPreferences{};
  return load_display_preferences(*folder);
}

}  // namespace velto::presentation
