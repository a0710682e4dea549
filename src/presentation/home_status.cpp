// The newest launch error for the "home" page, and its delivery to every
// page load that finishes.
#include "src/presentation/home_status.h"

#include <utility>

#include "src/presentation/launch.h"

namespace velto::presentation {

void HomeStatus::keep_error(std::string message) {
  std::lock_guard lock(mutex_);
  newest_ = std::move(message);
  owed_ = true;
}

std::optional<std::string> HomeStatus::newest_error() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

void HomeStatus::page_replaced_error() {
  std::lock_guard lock(mutex_);
  owed_ = false;
}

std::optional<std::string> HomeStatus::owed_error() const {
  std::lock_guard lock(mutex_);
  if (!owed_) return std::nullopt;
  return newest_;
}

platform::PageLoadHandler home_page_load_handler(std::shared_ptr<HomeStatus> status) {
  return [status = std::move(status)](const platform::Window& window, const std::string&,
                                      platform::PageLoadEvent event) {
    // A committed load has not run the page's script yet: its hook is not
    // there. The optional call would find nothing.
    if (event != platform::PageLoadEvent::kFinished) return;
    if (auto owed = status->owed_error()) (void)window.eval_script(launch_error_script(*owed));
  };
}

}  // namespace velto::presentation
