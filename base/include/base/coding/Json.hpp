#pragma once

#include <nlohmann/json.hpp>

#include "base/coding/IndexedOrderedMap.hpp"

namespace velmoria::base {

// A JSON document whose objects keep their members in the order they were written or read, and find a
// member in the same time however wide the object.
using Json = nlohmann::basic_json<IndexedOrderedMap>;

}  // namespace velmoria::base
