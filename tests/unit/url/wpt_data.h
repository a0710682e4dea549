// Loading the web-platform-tests URL data and the lists of cases expected
// to fail.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace velto::platform::wpt {

using nlohmann::json;

inline std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The data holds lone UTF-16 surrogates (\uD800), which browsers turn into
// U+FFFD when they convert the string for the URL parser; nlohmann/json
// refuses them, so do that conversion on the escapes before parsing.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return value >= low && value <= high;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out += text.substr(i, 2);  // keep other escapes, including "\\u" literals
      ++i;
      continue;
    }
    if (surrogate_at(i, 0xD800, 0xDBFF)) {
      if (surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
        out += text.substr(i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
      continue;
    }
    if (surrogate_at(i, 0xDC00, 0xDFFF)) {
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

inline json load_data(const std::string& name) {
  const std::string text = read_text(std::string(VELTO_TESTDATA_DIR) + "/wpt-url/" + name);
  EXPECT_FALSE(text.empty()) << name;
  return json::parse(replace_lone_surrogates(text));
}

// A list of cases expected to fail, in tests/unit/url: one JSON value per
// line, '#' starts a comment line. Entries come back as compact JSON text.
inline std::set<std::string> load_expected_failures(const std::string& name) {
  std::ifstream file(std::string(VELTO_SOURCE_DIR) + "/tests/unit/url/" + name);
  EXPECT_TRUE(file.is_open()) << name;
  std::set<std::string> entries;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    entries.insert(json::parse(line).dump());
  }
  return entries;
}

}  // namespace velto::platform::wpt
