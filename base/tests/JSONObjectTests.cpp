// Objects of any width keep their members in order and find each of them, through changes, copies and moves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Coding.hpp"

namespace {

using velmoria::base::Json;

// {"k<n-1>":<n-1>,...,"k<last>":<last>}: not in sorted order, so that only the kept order can match.
std::string descending(int members, int last = 0) {
  std::string text = "{";
  for (int i = members - 1; i >= last; --i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i > last ? "," : "");
  return text + "}";
}

void expectMembers(const Json& json, int members, const std::string& context) {
  ASSERT_EQ(json.size(), static_cast<std::size_t>(members)) << context;
  for (int i = 0; i < members; ++i) EXPECT_EQ(json.value("k" + std::to_string(i), -1), i) << context << ": k" << i;
  EXPECT_FALSE(json.contains("k" + std::to_string(members))) << context;
}

class JSONObjectWidth : public ::testing::TestWithParam<int> {};

TEST_P(JSONObjectWidth, KeepsItsOrderAndFindsEveryMember) {
  const int members = GetParam();
  // A repeated key keeps its first place and its last value.
  Json json = velmoria::base::parseJson(descending(members).insert(1, "\"k0\":7,"));
  EXPECT_EQ(json.dump(), descending(members, 1).insert(1, "\"k0\":0,"));
  json.erase("k0");
  json["k0"] = 0;
  EXPECT_EQ(json.dump(), descending(members));
  expectMembers(json, members, "parsed");

  Json copy;
  {
    Json original = velmoria::base::parseJson(descending(members));
    copy = original;
    original["k0"] = -5;
  }
  Json moved = std::move(copy);
  expectMembers(moved, members, "copied, the original changed and gone, then moved");
  expectMembers(Json(nlohmann::json(moved)), members, "through a document of another object type");
  expectMembers(Json(std::move(moved.get_ref<Json::object_t&>())), members, "its members taken by another document");

  // Members after a removed one move up; each is found where it went, and a new one lands last.
  const std::string middle = std::to_string(members / 2);
  json.erase("k" + middle);
  json["k" + middle] = members / 2;
  expectMembers(json, members, "a middle member removed and put back");
  while (json.size() > 2) json.erase(json.begin());
  json["new"] = true;
  EXPECT_EQ(json.dump(), R"({"k0":0,"k)" + middle + "\":" + middle + R"(,"new":true})");
}

// Below, at and past the width up to which members are looked for one by one.
INSTANTIATE_TEST_SUITE_P(Widths, JSONObjectWidth, ::testing::Values(3, 16, 17, 40, 2000));

// Each converted name is read from the first of its spellings, however many members come between.
TEST(WideObjectDecoding, TheFirstSpellingOfAConvertedKeyWins) {
  constexpr int kPairs = 200;
  struct Firsts {
    std::vector<std::string> values;
    static Firsts decode(const velmoria::base::Decoder& decoder) {
      const auto container = decoder.container();
      Firsts firsts;
      for (int i = 0; i < kPairs; ++i)
        firsts.values.push_back(container.decode<std::string>("key" + std::to_string(i) + "A"));
      return firsts;
    }
  };
  std::string text = "{";
  for (int i = 0; i < kPairs; ++i) {
    const std::string snake = "\"key_" + std::to_string(i) + "_a\"", camel = "\"key" + std::to_string(i) + "A\"";
    text += (i % 2 ? snake : camel) + ":\"first\"," + (i % 2 ? camel : snake) + ":\"second\"" +
            (i + 1 < kPairs ? "," : "}");
  }
  velmoria::base::JSONDecoder decoder;
  decoder.settings.keyDecodingStrategy = velmoria::base::KeyDecodingStrategy::convertFromSnakeCase;
  EXPECT_EQ(decoder.decode<Firsts>(text).values, std::vector<std::string>(kPairs, "first"));
}

}  // namespace
