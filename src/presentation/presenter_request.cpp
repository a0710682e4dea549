// The page command `presenter_request`.
#include "src/presentation/presenter_request.h"

namespace velto::presentation {

platform::Task<void> presenter_request(platform::Invoke invoke) {
  // No presentation can be opened in this version, so there is never one to
  // answer for.
  invoke.reject("No presentation is open");
  co_return;
}

}  // namespace velto::presentation
