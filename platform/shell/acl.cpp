// Access control for page commands: glob patterns over labels, remote URL
// patterns, the resolution of capabilities through permission manifests, and
// the access check itself.
#include "platform/shell/acl.h"

#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "platform/base/utf8.h"
#include "platform/url/percent_encode.h"
#include "platform/url/url.h"

namespace velto::platform {
namespace {

// Text bytes that are not valid UTF-8 decode to values above the Unicode
// range, so they never equal a literal of a (valid) pattern.
constexpr char32_t kInvalidByteBase = 0x110000;

std::vector<char32_t> decode_text(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto c = decode_utf8(text, pos)) {
      out.push_back(*c);
    } else {
      out.push_back(kInvalidByteBase + static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  return out;
}

std::string glob_error(std::string_view pattern, std::string_view why) {
  std::string text = "Invalid glob pattern \"";
  text.append(pattern);
  text += "\": ";
  text.append(why);
  return text;
}

// The origin and path of an absolute URL, the only parts the access check
// compares. Nothing for a URL that does not parse or has an opaque origin.
struct UrlLocation {
  std::string origin;
  std::string path;
};

std::optional<UrlLocation> locate_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  const Origin origin = url_origin(*url);
  if (!std::holds_alternative<TupleOrigin>(origin)) return std::nullopt;
  return UrlLocation{origin_text(origin), std::string(url->pathname())};
}

// Pages report their paths percent-encoded; a pattern written with raw
// characters is brought to the same form. Glob characters stay as they are.
std::string encode_pattern_path(std::string_view path) {
  static constexpr PercentEncodeSet kSet = kC0ControlSet.with(" \"<>`{}");
  std::string out;
  append_percent_encoded(out, path, kSet);
  return out;
}

// ---- the compiled form the check runs on --------------------------------

struct CompiledGrant {
  bool local = true;
  std::optional<UrlPattern> remote;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
};

using CompiledTable = std::map<std::string, std::vector<CompiledGrant>, std::less<>>;

bool any_matches(const std::vector<Glob>& globs, std::string_view text) {
  for (const auto& glob : globs) {
    if (glob.matches(text)) return true;
  }
  return false;
}

// What the check knows of the calling page; its URL is parsed once per check.
struct PageInfo {
  const CallerInfo& caller;
  std::optional<UrlLocation> location;
};

bool grant_fits(const CompiledGrant& grant, const PageInfo& page) {
  const CallerInfo& caller = page.caller;
  const bool label_fits =
      any_matches(grant.windows, caller.window_label) ||
      (!caller.webview_label.empty() && any_matches(grant.webviews, caller.webview_label));
  if (!label_fits) return false;
  if (grant.local) return caller.page_is_local;
  return !caller.page_is_local && grant.remote && page.location &&
         grant.remote->origin() == page.location->origin &&
         grant.remote->path_glob().matches(page.location->path);
}

bool table_allows(const CompiledTable& table, std::string_view key, const PageInfo& page) {
  const auto it = table.find(key);
  if (it == table.end()) return false;
  for (const auto& grant : it->second) {
    if (grant_fits(grant, page)) return true;
  }
  return false;
}

Result<std::vector<Glob>> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<Glob> globs;
  globs.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    globs.push_back(VELTO_TRY(Glob::compile(pattern)));
  }
  return globs;
}

Result<CompiledGrant> compile_grant(const CommandGrant& grant) {
  CompiledGrant compiled;
  compiled.local = grant.context.local;
  if (!grant.context.local) {
    compiled.remote = VELTO_TRY(UrlPattern::compile(grant.context.url_pattern));
  }
  compiled.windows = VELTO_TRY(compile_globs(grant.windows));
  compiled.webviews = VELTO_TRY(compile_globs(grant.webviews));
  return compiled;
}

// Compiles every grant of `source`; one that does not compile fails them all.
Result<CompiledTable> compile_table(
    const std::map<std::string, std::vector<CommandGrant>>& source) {
  CompiledTable compiled;
  for (const auto& [key, grants] : source) {
    auto& list = compiled[key];
    for (const auto& grant : grants) {
      list.push_back(VELTO_TRY(compile_grant(grant)));
    }
  }
  return compiled;
}

// ---- resolving permission references -------------------------------------

constexpr std::string_view kDefaultGroup = "default";
constexpr std::string_view kCorePrefix = "core:";
// Groups nest only a few levels deep; a deeper chain is a cycle.
constexpr int kMaxGroupDepth = 16;

std::string permission_not_found(std::string_view manifest, std::string_view identifier) {
  std::string text = "Permission ";
  if (manifest != kAppManifestKey) {
    text.append(manifest);
    text += ':';
  }
  text.append(identifier);
  text += " not found";
  return text;
}

// The command key of `command` as granted by `manifest`: bare for the
// program's own, "plugin:<family>|<command>" for the shell's ("core:window"
// is the family "window").
std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifestKey) return std::string(command);
  std::string_view family = manifest;
  if (family.starts_with(kCorePrefix)) family.remove_prefix(kCorePrefix.size());
  std::string key = "plugin:";
  key.append(family);
  key += '|';
  key.append(command);
  return key;
}

struct ResolvedCommands {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

class Resolver {
 public:
  explicit Resolver(const std::map<std::string, PermissionManifest>& manifests)
      : manifests_(manifests) {}

  // `reference` as written in a capability (bare: the program's manifest) or
  // inside a group of `home_manifest` (bare: that manifest).
  Status resolve(std::string_view home_manifest, std::string_view reference, int depth,
                 ResolvedCommands& out) {
    if (depth > kMaxGroupDepth) {
      return fail("Permission group " + std::string(reference) + " refers to itself");
    }
    std::string_view manifest_key = home_manifest;
    std::string_view identifier = reference;
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_key = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    if (identifier.empty()) return fail(permission_not_found(manifest_key, identifier));
    const auto manifest_it = manifests_.find(std::string(manifest_key));
    if (manifest_it == manifests_.end())
      return fail(permission_not_found(manifest_key, identifier));
    const PermissionManifest& manifest = manifest_it->second;
    const std::string id(identifier);

    if (identifier == kDefaultGroup) {
      if (!manifest.default_group) return fail(permission_not_found(manifest_key, identifier));
      return resolve_group(manifest_key, *manifest.default_group, depth, out);
    }
    if (const auto it = manifest.permissions.find(id); it != manifest.permissions.end()) {
      for (const auto& command : it->second.commands_allow) {
        out.allowed.insert(command_key(manifest_key, command));
      }
      for (const auto& command : it->second.commands_deny) {
        out.denied.insert(command_key(manifest_key, command));
      }
      return {};
    }
    if (const auto it = manifest.groups.find(id); it != manifest.groups.end()) {
      return resolve_group(manifest_key, it->second, depth, out);
    }
    return fail(permission_not_found(manifest_key, identifier));
  }

 private:
  Status resolve_group(std::string_view manifest_key, const PermissionGroup& group, int depth,
                       ResolvedCommands& out) {
    for (const auto& member : group.permissions) {
      auto status = resolve(manifest_key, member, depth + 1, out);
      if (!status) return status;
    }
    return {};
  }

  const std::map<std::string, PermissionManifest>& manifests_;
};

}  // namespace

// ---- Glob ------------------------------------------------------------------

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob glob;
  std::size_t pos = 0;
  const auto next = [&]() -> std::optional<char32_t> { return decode_utf8(pattern, pos); };
  while (pos < pattern.size()) {
    const auto c = next();
    if (!c) return fail(glob_error(pattern, "not valid UTF-8"));
    Token token;
    switch (*c) {
      case '*': {
        std::size_t run = 1;
        while (pos < pattern.size() && pattern[pos] == '*') ++pos, ++run;
        if (run > 2) return fail(glob_error(pattern, "more than two '*' in a row"));
        token.kind = Token::Kind::kAnyRun;
        break;
      }
      case '?':
        token.kind = Token::Kind::kAnyOne;
        break;
      case '[': {
        token.kind = Token::Kind::kClass;
        if (pos < pattern.size() && pattern[pos] == '!') {
          token.negated = true;
          ++pos;
        }
        bool first = true;
        bool closed = false;
        while (pos < pattern.size()) {
          const auto member = next();
          if (!member) return fail(glob_error(pattern, "not valid UTF-8"));
          if (*member == ']' && !first) {
            closed = true;
            break;
          }
          first = false;
          Range range{*member, *member};
          // "a-z" is a range; a '-' first or last in the class is itself.
          if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
            ++pos;
            const auto last = next();
            if (!last) return fail(glob_error(pattern, "not valid UTF-8"));
            if (*last < *member) return fail(glob_error(pattern, "reversed range in a class"));
            range.last = *last;
          }
          token.ranges.push_back(range);
        }
        if (!closed) return fail(glob_error(pattern, "unclosed character class"));
        break;
      }
      default:
        token.literal = *c;
        break;
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool Glob::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::kLiteral:
      return token.literal == c;
    case Token::Kind::kAnyOne:
      return true;
    case Token::Kind::kClass: {
      bool in = false;
      for (const auto& range : token.ranges) {
        if (c >= range.first && c <= range.last) {
          in = true;
          break;
        }
      }
      return in != token.negated;
    }
    case Token::Kind::kAnyRun:
      break;
  }
  return false;
}

bool Glob::matches(std::string_view text_bytes) const {
  const std::vector<char32_t> text = decode_text(text_bytes);
  // Backtracking to the last run only: every other token eats exactly one
  // character, so this is complete and at worst quadratic.
  std::size_t ti = 0;
  std::size_t pi = 0;
  std::optional<std::size_t> run_pi;
  std::size_t run_ti = 0;
  while (ti < text.size()) {
    if (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::kAnyRun) {
      run_pi = ++pi;
      run_ti = ti;
      continue;
    }
    if (pi < tokens_.size() && token_matches(tokens_[pi], text[ti])) {
      ++pi;
      ++ti;
      continue;
    }
    if (!run_pi) return false;
    pi = *run_pi;
    ti = ++run_ti;
  }
  while (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::kAnyRun) ++pi;
  return pi == tokens_.size();
}

// ---- UrlPattern ----------------------------------------------------------------

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  const auto invalid = [&] {
    return fail("Invalid remote URL pattern \"" + std::string(pattern) + "\"");
  };
  // The path is a glob, so it is split off before parsing: '?' in it is a
  // wildcard, not the start of a query.
  const auto scheme_end = pattern.find("://");
  if (scheme_end == std::string_view::npos) return invalid();
  const auto path_begin = pattern.find('/', scheme_end + 3);
  const std::string_view prefix = pattern.substr(0, path_begin);
  const std::string_view path =
      path_begin == std::string_view::npos ? std::string_view("/") : pattern.substr(path_begin);
  if (prefix.find_first_of("?#*") != std::string_view::npos) return invalid();
  const auto location = locate_url(std::string(prefix) + "/");
  if (!location || location->path != "/") return invalid();
  UrlPattern compiled;
  compiled.path_ = VELTO_TRY(Glob::compile(encode_pattern_path(path)));
  compiled.origin_ = location->origin;
  return compiled;
}

bool UrlPattern::matches(std::string_view page_url) const {
  const auto location = locate_url(page_url);
  return location && location->origin == origin_ && path_.matches(location->path);
}

// ---- resolution -------------------------------------------------------------

Result<ResolvedGrants> resolve_capability(
    const std::map<std::string, PermissionManifest>& manifests, const Capability& capability) {
  // Check the patterns here, so a bad one is reported when the capability is
  // added rather than silently never matching.
  for (const auto* list : {&capability.windows, &capability.webviews}) {
    VELTO_TRY(compile_globs(*list));
  }
  std::vector<GrantContext> contexts;
  if (capability.local) contexts.push_back(GrantContext{true, {}});
  for (const auto& url : capability.remote_urls) {
    VELTO_TRY(UrlPattern::compile(url));
    contexts.push_back(GrantContext{false, url});
  }

  Resolver resolver(manifests);
  ResolvedCommands commands;
  for (const auto& reference : capability.permissions) {
    VELTO_TRY(resolver.resolve(kAppManifestKey, reference, 0, commands));
  }

  ResolvedGrants resolved;
  const auto add = [&](const std::set<std::string>& keys,
                       std::map<std::string, std::vector<CommandGrant>>& target) {
    for (const auto& key : keys) {
      auto& grants = target[key];
      for (const auto& context : contexts) {
        grants.push_back(CommandGrant{context, capability.windows, capability.webviews});
      }
    }
  };
  add(commands.allowed, resolved.allowed);
  add(commands.denied, resolved.denied);
  return resolved;
}

std::string acl_refusal_text(std::string_view command_key) {
  std::string text = "Command ";
  text.append(command_key);
  text += " not allowed by ACL";
  return text;
}

// ---- AccessControl ----------------------------------------------------------

struct AccessControl::Impl {
  std::map<std::string, PermissionManifest> manifests;
  // A plain mutex: checks are short, and a reader-preferring shared lock
  // could keep a run-time grant waiting behind a stream of checks.
  mutable std::mutex mutex;
  CompiledTable allowed;
  CompiledTable denied;
};

AccessControl::AccessControl(AccessTables tables) : impl_(std::make_unique<Impl>()) {
  impl_->manifests = std::move(tables.manifests);
  // The static tables are compiled in. A grant that does not compile is left
  // out, so a mistake there refuses calls instead of letting them through.
  for (const auto& [source, target] : {std::pair{&tables.allowed_commands, &impl_->allowed},
                                       std::pair{&tables.denied_commands, &impl_->denied}}) {
    for (const auto& [key, grants] : *source) {
      for (const auto& grant : grants) {
        if (auto compiled = compile_grant(grant)) (*target)[key].push_back(std::move(*compiled));
      }
    }
  }
}

AccessControl::~AccessControl() = default;

Status AccessControl::check(std::string_view command_key, const CallerInfo& caller) const {
  PageInfo page{caller, std::nullopt};
  if (!caller.page_is_local) page.location = locate_url(caller.page_url);
  std::lock_guard lock(impl_->mutex);
  if (!table_allows(impl_->denied, command_key, page) &&
      table_allows(impl_->allowed, command_key, page)) {
    return {};
  }
  return fail(acl_refusal_text(command_key));
}

Status AccessControl::add_capability(const Capability& capability) {
  // The manifests never change after construction, so resolving needs no lock.
  ResolvedGrants resolved = VELTO_TRY(resolve_capability(impl_->manifests, capability));
  CompiledTable allowed = VELTO_TRY(compile_table(resolved.allowed));
  CompiledTable denied = VELTO_TRY(compile_table(resolved.denied));

  std::lock_guard lock(impl_->mutex);
  for (auto& [source, target] :
       {std::pair{&allowed, &impl_->allowed}, std::pair{&denied, &impl_->denied}}) {
    for (auto& [key, grants] : *source) {
      auto& list = (*target)[key];
      for (auto& grant : grants) list.push_back(std::move(grant));
    }
  }
  return {};
}

}  // namespace velto::platform
