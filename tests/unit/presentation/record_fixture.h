// Test fixture: an open-presentation record and a way to store it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/panic.h"
#include "src/presentation/state.h"

namespace velto::presentation {

using Id = std::optional<std::string>;

inline OpenPresentation make_record(Id slide = std::nullopt, Id notes = std::nullopt) {
  auto url = platform::Url::parse(
      "https://velto.example/projects/p1/present?session=6f1c1e9e-6a4e-4b43-9f62-2d6d4f0e1a11");
  if (!url) platform::panic("the record fixture's URL does not parse");
  return OpenPresentation{.url = std::move(*url),
                          .session = "6f1c1e9e-6a4e-4b43-9f62-2d6d4f0e1a11",
                          .displays = {},
                          .slide_display = std::move(slide),
                          .notes_display = std::move(notes),
                          .format = "svg",
                          .build = std::nullopt};
}

inline void open(Runtime& runtime, OpenPresentation record) {
  auto guard = state_lock_or_error(runtime.lock());
  ASSERT_TRUE(guard.has_value());
  guard->record() = std::move(record);
}

}  // namespace velto::presentation
