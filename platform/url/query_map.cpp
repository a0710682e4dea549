// Query pairs with unique names, indexed by name.
#include "platform/url/query_map.h"

#include <utility>

namespace velto::platform {

QueryMap::QueryMap(std::optional<std::string_view> query) {
  for (auto& [name, value] : parse_query_pairs(query.value_or(""))) {
    set(std::move(name), std::move(value));
  }
}

const std::string* QueryMap::find(std::string_view name) const {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &pairs_[found->second].second;
}

void QueryMap::set(std::string name, std::string value) {
  auto found = index_.find(std::string_view(name));
  if (found != index_.end()) {
    pairs_[found->second].second = std::move(value);
    return;
  }
  index_.emplace(name, pairs_.size());
  pairs_.emplace_back(std::move(name), std::move(value));
}

void QueryMap::remove(std::string_view name) {
  auto found = index_.find(name);
  if (found == index_.end()) return;
  const std::size_t position = found->second;
  index_.erase(found);
  pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [key, index] : index_) {
    if (index > position) --index;
  }
}

}  // namespace velto::platform
