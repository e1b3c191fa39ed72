/*
 * Builds, reads, converts, describes, compares and hashes AnyJSON values, each by switching on the
 * value's kind and recursing into objects and arrays. description() renders a bracketed debug
 * form, not JSON, through describe and appendDouble. Equality treats canonically equivalent
 * strings and object keys as equal. hashValue is built to agree with it: canonical hashes for
 * strings and keys, one hash for both zeros, and an order-free sum over object members.
 */
#include "helpers/AnyJSON.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/Check.hpp"
#include "base/Unicode.hpp"
#include "issuereporting/DebugRender.hpp"

namespace zirudeze::helpers {
namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  // 64-bit golden-ratio combine; good enough spread for hash tables.
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4));
}

void appendQuoted(std::string& out, std::string_view text) { out += issuereporting::quotedText(text); }

// Non-finite values are spelled out before to_chars, and a NaN's sign is dropped, so every NaN
// reads "nan".
void appendDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same double: 0.1
  // gives "0.1", and 1e+20 keeps its exponent and gets no ".0".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // Integral values keep a visible fraction so that 1.0 never reads as the integer 1.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// `nested` is false only for the top value. A bare string prints as its raw text (hi), while
// strings inside containers are quoted (["hi"]).
void describe(std::string& out, const AnyJSON& value, bool nested) {
  switch (value.kind()) {
    case AnyJSON::Kind::null:
      out += "<null>";
      break;
    case AnyJSON::Kind::bool_:
      out += *value.boolValue() ? "true" : "false";
      break;
    case AnyJSON::Kind::integer:
      out += std::to_string(*value.intValue());
      break;
    case AnyJSON::Kind::double_:
      appendDouble(out, *value.doubleValue());
      break;
    case AnyJSON::Kind::string:
      if (nested)
        appendQuoted(out, *value.stringValue());
      else
        out += *value.stringValue();
      break;
    case AnyJSON::Kind::object: {
      const JSONObject& object = *value.objectValue();
      // An empty object prints "[:]" so that it is told apart from an empty array, which prints
      // "[]".
      if (object.empty()) {
        out += "[:]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& [key, member] : object) {
        if (!first) out += ", ";
        first = false;
        appendQuoted(out, key);
        out += ": ";
        describe(out, member, true);
      }
      out += ']';
      break;
    }
    case AnyJSON::Kind::array: {
      out += '[';
      bool first = true;
      for (const AnyJSON& element : *value.arrayValue()) {
        if (!first) out += ", ";
        first = false;
        describe(out, element, true);
      }
      out += ']';
      break;
    }
  }
}

}  // namespace

AnyJSON AnyJSON::array(std::initializer_list<AnyJSON> elements) { return AnyJSON(JSONArray(elements)); }

// A repeated key stops the program through fatalError rather than letting one of the values win.
AnyJSON AnyJSON::object(std::initializer_list<std::pair<std::string, AnyJSON>> entries) {
  JSONObject object;
  for (const auto& [key, value] : entries) {
    if (!object.emplace(key, value).second) velmoria::base::fatalError("Duplicate values for key: '" + key + "'");
  }
  return AnyJSON(std::move(object));
}

std::optional<bool> AnyJSON::boolValue() const noexcept {
  if (const bool* value = std::get_if<bool>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> AnyJSON::intValue() const noexcept {
  if (const std::int64_t* value = std::get_if<std::int64_t>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<double> AnyJSON::doubleValue() const noexcept {
  if (const double* value = std::get_if<double>(&storage_)) return *value;
  return std::nullopt;
}

// Recurses through members and elements into the base library's Json tree; integers and doubles
// keep their own kinds.
velmoria::base::Json AnyJSON::value() const {
  switch (kind()) {
    case Kind::null:
      return nullptr;
    case Kind::bool_:
      return std::get<bool>(storage_);
    case Kind::integer:
      return std::get<std::int64_t>(storage_);
    case Kind::double_:
      return std::get<double>(storage_);
    case Kind::string:
      return std::get<std::string>(storage_);
    case Kind::object: {
      velmoria::base::Json object = velmoria::base::Json::object();
      for (const auto& [key, member] : std::get<JSONObject>(storage_)) object.emplace(key, member.value());
      return object;
    }
    case Kind::array: {
      velmoria::base::Json array = velmoria::base::Json::array();
      for (const AnyJSON& element : std::get<JSONArray>(storage_)) array.push_back(element.value());
      return array;
    }
  }
  return nullptr;
}

std::string AnyJSON::description() const {
  std::string out;
  describe(out, *this, false);
  return out;
}

bool equalObjects(const JSONObject& lhs, const JSONObject& rhs) {
  if (lhs.size() != rhs.size()) return false;
  // Usual case: the same key bytes on both sides, so the sorted maps line up.
  bool aligned = true;
  // Walks both sorted maps in step. A key mismatch abandons this fast path, but a value mismatch
  // under equal keys already decides inequality.
  for (auto l = lhs.begin(), r = rhs.begin(); l != lhs.end(); ++l, ++r) {
    if (l->first != r->first) {
      aligned = false;
      break;
    }
    if (!(l->second == r->second)) return false;
  }
  if (aligned) return true;
  // Keys that differ only in their Unicode normal form are the same key.
  std::map<std::string, const AnyJSON*, std::less<>> right;
  // Keys of rhs are indexed by their NFC form, so a precomposed "é" and "e" plus a combining
  // accent find each other. Each lhs key must then find a member with an equal value.
  for (const auto& [key, value] : rhs) right.emplace(velmoria::base::nfc(key), &value);
  for (const auto& [key, value] : lhs) {
    const auto match = right.find(velmoria::base::nfc(key));
    if (match == right.end() || !(value == *match->second)) return false;
  }
  return true;
}

bool operator==(const AnyJSON& lhs, const AnyJSON& rhs) {
  // Comparing the variant index first guards the std::get calls below and makes the integer 1 and
  // the double 1.0 unequal.
  if (lhs.storage_.index() != rhs.storage_.index()) return false;
  switch (lhs.kind()) {
    case AnyJSON::Kind::null:
      return true;
    case AnyJSON::Kind::bool_:
      return std::get<bool>(lhs.storage_) == std::get<bool>(rhs.storage_);
    case AnyJSON::Kind::integer:
      return std::get<std::int64_t>(lhs.storage_) == std::get<std::int64_t>(rhs.storage_);
    case AnyJSON::Kind::double_:
      // Plain double comparison: NaN never equals itself, and 0.0 equals -0.0.
      return std::get<double>(lhs.storage_) == std::get<double>(rhs.storage_);
    case AnyJSON::Kind::string:
      return velmoria::base::canonicallyEqual(std::get<std::string>(lhs.storage_), std::get<std::string>(rhs.storage_));
    case AnyJSON::Kind::object:
      return equalObjects(std::get<JSONObject>(lhs.storage_), std::get<JSONObject>(rhs.storage_));
    case AnyJSON::Kind::array:
      return std::get<JSONArray>(lhs.storage_) == std::get<JSONArray>(rhs.storage_);
  }
  return false;
}

std::size_t AnyJSON::hashValue() const {
  // The kind is mixed in first, so values of different kinds whose inner hashes coincide still
  // start from different seeds.
  std::size_t seed = std::hash<std::size_t>{}(storage_.index());
  switch (kind()) {
    case Kind::null:
      break;
    case Kind::bool_:
      seed = mix(seed, std::hash<bool>{}(std::get<bool>(storage_)));
      break;
    case Kind::integer:
      seed = mix(seed, std::hash<std::int64_t>{}(std::get<std::int64_t>(storage_)));
      break;
    case Kind::double_: {
      const double value = std::get<double>(storage_);
      // Because -0.0 == 0.0 holds, both zeros are hashed as 0.0, as equal values must hash alike.
      seed = mix(seed, std::hash<double>{}(value == 0.0 ? 0.0 : value));
      break;
    }
    case Kind::string:
      seed = mix(seed, velmoria::base::canonicalHash(std::get<std::string>(storage_)));
      break;
    case Kind::object: {
      // A sum does not depend on the order in which entries are visited.
      std::size_t entries = 0;
      for (const auto& [key, member] : std::get<JSONObject>(storage_)) {
        // Keys are hashed in canonical form, which matches the NFC fallback in equalObjects, so
        // keys differing only in normal form add the same term.
        entries += mix(velmoria::base::canonicalHash(key), member.hashValue());
      }
      seed = mix(mix(seed, std::get<JSONObject>(storage_).size()), entries);
      break;
    }
    case Kind::array: {
      const JSONArray& array = std::get<JSONArray>(storage_);
      seed = mix(seed, array.size());
      // Arrays compare in order, so elements are folded in sequence, and [1, 2] and [2, 1] hash
      // differently in general.
      for (const AnyJSON& element : array) seed = mix(seed, element.hashValue());
      break;
    }
  }
  return seed;
}

}  // namespace zirudeze::helpers
