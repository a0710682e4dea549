// Percent-decoding and UTF-8 repair shared by the URL parser and the
// form-urlencoded codec.
#include "platform/url/percent_encode.h"

namespace velto::platform {

std::string percent_decode(std::string_view input, bool plus_as_space) {
  std::string out;
  out.reserve(input.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size()) {
      const int high = hex_digit_value(input[i + 1]);
      const int low = hex_digit_value(input[i + 2]);
      if (high >= 0 && low >= 0) {
        out.append(input.data() + run, i - run);
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        run = i + 1;
      }
    } else if (plus_as_space && c == '+') {
      out.append(input.data() + run, i - run);
      out.push_back(' ');
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
  return out;
}

}  // namespace velto::platform
