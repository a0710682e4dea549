// Setup hook and link intake.
#include "src/main/intake.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/base/env.h"
#include "platform/base/os_error.h"
#include "platform/base/paths.h"
#include "platform/base/utf8.h"
#include "platform/runtime/task.h"
#include "platform/shell/deep_link.h"
#include "platform/url/url.h"
#include "src/installation/bundle.h"
#include "src/installation/desktop_integration.h"
#include "src/main/config.h"
#include "src/presentation/launch.h"

namespace velto::app {
namespace {

void open_link(const platform::App& app, std::string link) {
  platform::spawn_task(presentation::open_link_task(app, std::move(link)));
}

// The launcher the desktop entry should start, or nothing when this copy
// must leave the desktop alone (a downloaded bundle that is not installed).
Result<std::optional<std::filesystem::path>> launcher_to_register() {
  if (auto bundle = platform::env_var(installation::kBundleDirVariable);
      bundle && installation::is_bundle_dir(*bundle)) {
    auto data = platform::user_data_dir();
    if (!data) return fail(platform::kUnknownPath);
    auto installed = platform::path_join(*data, installation::kInstallationSubdir);
    if (!installation::same_installation(*bundle, installed)) {
      return std::optional<std::filesystem::path>();
    }
    return std::optional(platform::path_join(*bundle, installation::kBundleLauncher));
  }
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(platform::io_error_text(error));
  if (auto image = platform::env_var("APPIMAGE")) {
    return std::optional(std::filesystem::path(*image));
  }
  return std::optional(executable);
}

}  // namespace

bool is_link_text(std::string_view arg) {
  constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
  return platform::is_valid_utf8(arg) && arg.find(kReplacementCharacter) == std::string_view::npos;
}

std::optional<std::string> find_link_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg.starts_with("https://") || arg.starts_with("http://") ||
         arg.starts_with("velto-present://")) &&
        is_link_text(arg)) {
      return arg;
    }
  }
  return std::nullopt;
}

std::vector<std::string> link_text_arguments(std::vector<std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!is_link_text(args[i])) args[i].clear();
  }
  return args;
}

std::optional<std::vector<std::string>> parse_deep_link_payload(std::string_view payload) {
  auto value = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<std::string> links;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    auto url = platform::Url::parse(element.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    links.emplace_back(url->href());
  }
  return links;
}

Status setup_app(platform::App& app) {
  if (auto launcher = VELTO_TRY(launcher_to_register())) {
    VELTO_TRY(installation::register_desktop_integration(*launcher));
  }

  app.listen_event(platform::kDeepLinkEvent,
                   [app](const std::string& payload) { on_deep_link_event(app, payload); });

  const std::vector<std::string>& args = platform::process_args();
  std::optional<std::string> link = find_link_argument(args);
  // The URL-scheme plugin read the same arguments as bytes at start: its
  // link stands only when every argument is text.
  const bool all_text = std::all_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                                    [](const std::string& arg) { return is_link_text(arg); });
  if (!link && all_text) {
    if (auto current = platform::current_deep_links(app); current && !current->empty()) {
      link = current->front();
    }
  }
  if (link) {
    open_link(app, std::move(*link));
    return {};
  }

  auto home = app.window_by_label(kHomeLabel);
  if (!home) return {};
  VELTO_TRY(home->show());
  VELTO_TRY(home->focus());
  return {};
}

void on_second_launch(platform::App& app, std::vector<std::string> args, std::string /*cwd*/) {
  args = link_text_arguments(std::move(args));
  platform::forward_cli_deep_links(app, args);
  if (auto link = find_link_argument(args)) {
    open_link(app, std::move(*link));
    return;
  }
  auto window = app.window_by_label("presenter");
  if (!window) window = app.window_by_label(kHomeLabel);
  if (!window) return;
  (void)window->show();
  (void)window->focus();
}

void on_deep_link_event(const platform::App& app, const std::string& payload) {
  auto links = parse_deep_link_payload(payload);
  if (!links) return;
  for (auto& link : *links) open_link(app, std::move(link));
}

}  // namespace velto::app
