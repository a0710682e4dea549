// What the "home" page's status line is owed: the newest launch error, kept
// so that a page that was not ready for it (not loaded yet, still loading, or
// loaded again after its process ended) shows it once its load has finished.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/app.h"
#include "platform/shell/context.h"

namespace velto::presentation {

// Shared by the launches (any worker thread) and the home page's load
// handler (main thread); everything goes through its own lock.
class HomeStatus {
 public:
  HomeStatus() = default;
  HomeStatus(const HomeStatus&) = delete;
  HomeStatus& operator=(const HomeStatus&) = delete;

  // `message` becomes the newest launch error, owed to every later load.
  void keep_error(std::string message);

  // The newest launch error ever kept (also after it stopped being owed), or
  // none. A report's script shows this one, not its own message: two reports
  // that race to the main thread then both leave the newer text.
  std::optional<std::string> newest_error() const;

  // The page's own command succeeded and emptied the line itself: later
  // loads no longer show the kept error.
  void page_replaced_error();

  // The error a freshly loaded page has to show, or none.
  std::optional<std::string> owed_error() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> newest_;  // under mutex_
  bool owed_ = false;                  // under mutex_
};

// The "home" window's page-load handler: once a load has finished (the
// page's script has run and defined its hook), the error owed to the line is
// handed to the page. Main thread.
platform::PageLoadHandler home_page_load_handler(std::shared_ptr<HomeStatus> status);

}  // namespace velto::presentation
