// Names for the cases of a parameterised test, as ctest lists them: made of
// the case's own text, so a listing reads as the table does and stays the
// same from run to run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::test_support {

// `text` as a gtest name: letters and digits kept, every other run of bytes
// one '_', at most `max_length` characters. With an index, the name starts
// with it, so that cases whose texts read alike stay apart.
inline std::string case_name(std::string_view text, std::size_t max_length = 48) {
  std::string name;
  for (char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (kept) {
      name.push_back(c);
    } else if (!name.empty() && name.back() != '_') {
      name.push_back('_');
    }
    if (name.size() >= max_length) break;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

inline std::string case_name(std::size_t index, std::string_view text) {
  return std::to_string(index) + "_" + case_name(text);
}

}  // namespace velto::test_support
