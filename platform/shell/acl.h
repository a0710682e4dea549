// Access control for page commands: compiled glob patterns for window labels,
// the local/remote context of the calling page, and capabilities granted at
// run time. Pure C++ (no GTK), safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/context.h"

namespace velto::platform {

// A glob pattern over labels: '*' and '**' match any run of characters, '?'
// one character, '[abc]', '[a-z]' and '[!a]' a class. Characters are UTF-8
// code points; matching is case-sensitive. A ']' right after '[' or '[!' is a
// member of the class. Malformed: an unclosed class, a reversed range, three
// or more '*' in a row, invalid UTF-8.
class Glob {
 public:
  [[nodiscard]] static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind : std::uint8_t { kLiteral, kAnyOne, kAnyRun, kClass };
    Kind kind = Kind::kLiteral;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };
  bool token_matches(const Token& token, char32_t c) const;

  std::vector<Token> tokens_;
};

// A remote URL pattern such as "https://example.com:8443/*": the page's
// origin must equal the pattern's origin exactly, and the pattern's path is a
// glob over the page's path. The page's query and fragment play no part.
class UrlPattern {
 public:
  [[nodiscard]] static Result<UrlPattern> compile(std::string_view pattern);
  bool matches(std::string_view page_url) const;
  const std::string& origin() const { return origin_; }
  const Glob& path_glob() const { return path_; }

 private:
  std::string origin_;  // ASCII serialisation, e.g. "https://example.com:8443"
  Glob path_;
};

// What the shell knows about the caller of a command.
struct CallerInfo {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;   // the page's current URL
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

// A capability resolved into command grants, keyed like
// AccessTables::allowed_commands.
struct ResolvedGrants {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// Expands the capability's permission references through `manifests`: a bare
// identifier names a permission or group of the program's own manifest
// (kAppManifestKey), "manifest:identifier" one of another manifest, and
// "manifest:default" (or a bare "default") a manifest's default group. Fails
// on an unknown permission, a malformed window or web view pattern, or a
// remote URL pattern that is not an absolute URL with an origin.
[[nodiscard]] Result<ResolvedGrants> resolve_capability(
    const std::map<std::string, PermissionManifest>& manifests, const Capability& capability);

}  // namespace velto::platform
