/*
 * Implements the reading side of the coding layer. A Decoder stands at one JSON value, and its
 * keyed and unkeyed containers check that value's kind when they are built, then hand out child
 * Decoders that point back at their parent. The coding path is rebuilt from that parent chain only
 * when an error is made. Under the snake-case strategy, a keyed container looks keys up in a
 * sorted table of converted names that it builds once.
 */
#include "base/coding/Decoder.hpp"

#include <algorithm>

#include "base/coding/KeyConversion.hpp"

namespace velmoria::base {

// Every kind not listed here falls to the default, so integers, unsigned integers, floats and any
// other kind all read as "number".
std::string describeJsonKind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "a dictionary";
    case Json::value_t::array:
      return "an array";
    default:
      return "number";
  }
}

// The root has no parent and adds nothing, so paths start at its first child; recursing before
// pushing puts keys in root-to-leaf order, e.g. identities then [0] for "identities[0]". Only the
// index constructor sets index_ to zero or more, which is how an array element is told apart from
// a keyed member.
void Decoder::appendPath(CodingPath& path) const {
  if (parent_ == nullptr) return;
  parent_->appendPath(path);
  if (index_ >= 0)
    path.push_back(CodingKey::index(index_));
  else
    path.push_back(CodingKey{std::string(key_), std::nullopt});
}

CodingPath Decoder::codingPath() const {
  CodingPath path;
  appendPath(path);
  return path;
}

// Only the convertFromSnakeCase strategy turns on conversion; any other strategy matches keys as
// written.
KeyedDecodingContainer Decoder::container() const {
  return KeyedDecodingContainer(*this, settings_->keyDecodingStrategy == KeyDecodingStrategy::convertFromSnakeCase);
}

KeyedDecodingContainer Decoder::exactKeyContainer() const { return KeyedDecodingContainer(*this, false); }

UnkeyedDecodingContainer Decoder::unkeyedContainer() const { return UnkeyedDecodingContainer(*this); }

DecodingError Decoder::dataCorrupted(std::string description) const {
  return DecodingError::dataCorrupted({codingPath(), std::move(description)});
}

DecodingError Decoder::typeMismatch(std::string expectedType) const {
  std::string description =
      "Expected to decode " + expectedType + " but found " + describeJsonKind(*value_) + " instead.";
  return DecodingError::typeMismatch(std::move(expectedType), {codingPath(), std::move(description)});
}

DecodingError Decoder::valueNotFound(std::string expectedType) const {
  std::string description = "Expected " + expectedType + " value but found null instead.";
  return DecodingError::valueNotFound(std::move(expectedType), {codingPath(), std::move(description)});
}

// Returns a reference into the document, so it stays valid only while the Json it came from lives;
// null is reported as a missing value rather than as the wrong type.
const std::string& Decoder::requireString() const {
  if (value_->is_string()) return value_->get_ref<const std::string&>();
  if (value_->is_null()) throw valueNotFound("String");
  throw typeMismatch("String");
}

// Kind checks happen here, so a container that exists always wraps an object; null gives
// valueNotFound and any other kind gives typeMismatch.
KeyedDecodingContainer::KeyedDecodingContainer(const Decoder& owner, bool convertKeys)
    : owner_(owner), object_(owner.json()), convertKeys_(convertKeys) {
  if (!object_.is_object()) {
    if (object_.is_null()) throw owner.valueNotFound("Dictionary<String, Any>");
    throw owner.typeMismatch("Dictionary<String, Any>");
  }
  // Each key is converted once, up front, so later lookups are binary searches on converted names
  // instead of a conversion per member.
  if (convertKeys_) {
    converted_.reserve(object_.size());
    for (auto it = object_.begin(); it != object_.end(); ++it)
      converted_.emplace_back(convertFromSnakeCase(it.key()), &it.value());
    // Sorted for lookups; the first spelling wins when two input keys convert to the same name.
    std::stable_sort(converted_.begin(), converted_.end(),
                     [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
    // stable_sort left equal names in document order and unique keeps the first of each run, so
    // for "key0A" then "key_0_a" the value under "key0A" is kept.
    converted_.erase(std::unique(converted_.begin(), converted_.end(),
                                 [](const auto& lhs, const auto& rhs) { return lhs.first == rhs.first; }),
                     converted_.end());
  }
}

// With conversion, the caller's key must be in converted camel-case form, since only converted
// names are searched; without it, the object's own lookup is used.
const Json* KeyedDecodingContainer::find(std::string_view key) const {
  if (convertKeys_) {
    const auto found = std::lower_bound(converted_.begin(), converted_.end(), key,
                                        [](const auto& entry, std::string_view name) { return entry.first < name; });
    return found != converted_.end() && found->first == key ? found->second : nullptr;
  }
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

// Converted keys come out sorted and with duplicates removed, so they do not follow the document's
// order.
std::vector<std::string> KeyedDecodingContainer::allKeys() const {
  std::vector<std::string> keys;
  if (convertKeys_) {
    for (const auto& entry : converted_) keys.push_back(entry.first);
  } else {
    for (auto it = object_.begin(); it != object_.end(); ++it) keys.push_back(it.key());
  }
  return keys;
}

// An absent key throws instead of reading as nil, unlike decodeIfPresent, where absent and null
// are the same.
bool KeyedDecodingContainer::decodeNil(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) throw keyNotFound(key);
  return value->is_null();
}

Decoder KeyedDecodingContainer::nestedDecoder(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) throw keyNotFound(key);
  return Decoder(*value, owner_, key);
}

// The path stops at the container, and the key itself goes into the error. Under conversion the
// snake spelling is added when it differs, e.g. "refreshToken" adds "converted to refresh_token".
DecodingError KeyedDecodingContainer::keyNotFound(std::string_view key) const {
  std::string text(key);
  std::string description =
      "No value associated with key CodingKeys(stringValue: \"" + text + "\", intValue: nil) (\"" + text + "\")";
  if (convertKeys_) {
    const std::string original = convertToSnakeCase(key);
    if (original != text) description += ", converted to " + original;
  }
  description += ".";
  return DecodingError::keyNotFound(CodingKey{text, std::nullopt}, {owner_.codingPath(), std::move(description)});
}

// Unlike keyNotFound, the key is appended to the path, because the value under it exists and is
// the thing at fault.
DecodingError KeyedDecodingContainer::dataCorrupted(std::string_view key, std::string description) const {
  CodingPath path = owner_.codingPath();
  path.push_back(CodingKey{std::string(key), std::nullopt});
  return DecodingError::dataCorrupted({std::move(path), std::move(description)});
}

UnkeyedDecodingContainer::UnkeyedDecodingContainer(const Decoder& owner) : owner_(owner), array_(owner.json()) {
  if (!array_.is_array()) {
    if (array_.is_null()) throw owner.valueNotFound("Array<Any>");
    throw owner.typeMismatch("Array<Any>");
  }
}

// Reading does not advance; each caller bumps index_ itself. At the end, the path names the index
// that was asked for, e.g. index 2 for a two-element array.
const Json& UnkeyedDecodingContainer::next() const {
  if (isAtEnd()) {
    CodingPath path = owner_.codingPath();
    path.push_back(CodingKey::index(static_cast<int>(index_)));
    throw DecodingError::valueNotFound("Any", {std::move(path), "Unkeyed container is at end."});
  }
  return array_[index_];
}

// Only a null is consumed; a non-null element stays in place for the next decode call.
bool UnkeyedDecodingContainer::decodeNil() {
  if (next().is_null()) {
    ++index_;
    return true;
  }
  return false;
}

}  // namespace velmoria::base
