// Query pairs with each name once: the form a link's query is read and
// rewritten in. Names keep the order of their first appearance; a name given
// again replaces the value in place. Every operation is linear or better in
// the number of pairs, so a hostile query of many names costs little.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/url/form_urlencoded.h"

namespace velto::platform {

class QueryMap {
 public:
  QueryMap() = default;
  // The decoded pairs of `query` (form-urlencoded); a repeated name keeps
  // its first place and its last value.
  explicit QueryMap(std::optional<std::string_view> query);

  const std::string* find(std::string_view name) const;
  // Replaces the value of `name` where it stands, or appends the pair.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  const std::vector<QueryPair>& pairs() const { return pairs_; }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  std::vector<QueryPair> pairs_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

}  // namespace velto::platform
