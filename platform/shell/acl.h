// Access control for page commands: compiled glob patterns for window labels,
// the local/remote context of the calling page, and capabilities granted at
// run time. Pure C++ (no GTK), safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/context.h"

namespace velto::platform {

// A glob pattern over labels: '*' and '**' match any run of characters, '?'
// one character, '[abc]', '[a-z]' and '[!a]' a class.
class Glob {
 public:
  [[nodiscard]] static Result<Glob> compile(std::string_view pattern);  // compile_glob
  bool matches(std::string_view text) const;
  const std::string& pattern() const;

 private:
  std::string pattern_;
};

// What the shell knows about the caller of a command.
struct CallerInfo {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;  // the page's current URL
  bool page_is_local = false;  // served by the asset protocol
};

class AccessControl {
 public:
  explicit AccessControl(AccessTables tables);
  ~AccessControl();

  // Passes when a grant of `command_key` matches the caller's window (or web
  // view) label and its context fits the page; otherwise fails with
  // "Command " + command_key + " not allowed by ACL".
  [[nodiscard]] Status check(std::string_view command_key, const CallerInfo& caller) const;

  // Adds a capability's grants (permissions resolved through the manifests).
  [[nodiscard]] Status add_capability(const Capability& capability);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The refusal text.
std::string acl_refusal_text(std::string_view command_key);

}  // namespace velto::platform
