// The page command `presenter_request`.
#include "src/presentation/presenter_request.h"

#include "src/presentation/state.h"

namespace velto::presentation {

platform::Task<void> presenter_request(platform::Invoke invoke) {
  // Presentations cannot be opened in this version yet, so the state always
  // answers why there is nothing to act on.
  auto open = current_presentation(invoke.app());
  if (!open) co_return invoke.reject(open.error());
  invoke.reject("This window is not part of the active presentation");
}

}  // namespace velto::presentation
