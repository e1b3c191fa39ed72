/*
 * Tests the coding layer end to end. Small Account and Identity types write and read themselves
 * through keyed containers and are round-tripped by JSONEncoder and JSONDecoder under default and
 * snake-case key strategies. Other tests pin down error kinds, paths and messages, the ordered
 * object map behind Json on both sides of its scan limit, first-spelling-wins for converted keys,
 * exact-key containers, document validity and depth, number kinds, data and date strategies, and
 * strict base64.
 */
#include <algorithm>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "base/Base64.hpp"
#include "base/Coding.hpp"

namespace {

using velmoria::base::DecodingError;
using velmoria::base::Json;
using velmoria::base::JSONDecoder;
using velmoria::base::JSONEncoder;

// identityData is read with decodeOr, so input may omit it, but encode always writes it.
struct Identity {
  std::string identityID;
  std::map<std::string, std::string> identityData;

  void encode(velmoria::base::Encoder& encoder) const {
    auto c = encoder.container();
    c.encode("identityID", identityID);
    c.encode("identityData", identityData);
  }
  static Identity decode(const velmoria::base::Decoder& decoder) {
    const auto c = decoder.container();
    return {c.decode<std::string>("identityID"), c.decodeOr<std::map<std::string, std::string>>("identityData", {})};
  }
  bool operator==(const Identity&) const = default;
};

// phoneNumber is left out of the output when empty and reads back as nullopt when absent or null;
// expiresIn is a 32-bit field, so out-of-range numbers are rejected when read.
struct Account {
  std::string userID;
  std::optional<std::string> phoneNumber;
  std::vector<Identity> identities;
  std::int32_t expiresIn = 0;

  void encode(velmoria::base::Encoder& encoder) const {
    auto c = encoder.container();
    c.encode("userID", userID);
    c.encodeIfPresent("phoneNumber", phoneNumber);
    c.encode("identities", identities);
    c.encode("expiresIn", expiresIn);
  }
  static Account decode(const velmoria::base::Decoder& decoder) {
    const auto c = decoder.container();
    return {c.decode<std::string>("userID"), c.decodeIfPresent<std::string>("phoneNumber"),
            c.decode<std::vector<Identity>>("identities"), c.decode<std::int32_t>("expiresIn")};
  }
  bool operator==(const Account&) const = default;
};

// Only the key strategy is changed; every other setting keeps its default.
JSONEncoder snakeEncoder() {
  JSONEncoder encoder;
  encoder.settings.keyEncodingStrategy = velmoria::base::KeyEncodingStrategy::convertToSnakeCase;
  return encoder;
}

JSONDecoder snakeDecoder() {
  JSONDecoder decoder;
  decoder.settings.keyDecodingStrategy = velmoria::base::KeyDecodingStrategy::convertFromSnakeCase;
  return decoder;
}

// Hands back the thrown error. If decoding succeeds, the failure is recorded and an exception is
// thrown, because there is no error to return and the caller must not go on.
template <class T>
DecodingError decodeFailure(const JSONDecoder& decoder, std::string_view text) {
  try {
    decoder.decode<T>(text);
  } catch (const DecodingError& error) {
    return error;
  }
  ADD_FAILURE() << "decoding succeeded: " << text;
  throw std::logic_error("no error");
}

// Acronyms become a single lower-case word, existing underscores and empty input pass through, and
// reverse conversion keeps leading and trailing underscores while leaving text without inner
// underscores unchanged.
TEST(KeyConversion, SnakeCaseWordsAndAcronyms) {
  EXPECT_EQ(velmoria::base::convertToSnakeCase("userID"), "user_id");
  EXPECT_EQ(velmoria::base::convertToSnakeCase("myURLValue"), "my_url_value");
  EXPECT_EQ(velmoria::base::convertToSnakeCase("expiresIn"), "expires_in");
  EXPECT_EQ(velmoria::base::convertToSnakeCase("already_snake"), "already_snake");
  EXPECT_EQ(velmoria::base::convertToSnakeCase(""), "");
  EXPECT_EQ(velmoria::base::convertFromSnakeCase("user_id"), "userId");
  EXPECT_EQ(velmoria::base::convertFromSnakeCase("_leading_and_trailing_"), "_leadingAndTrailing_");
  EXPECT_EQ(velmoria::base::convertFromSnakeCase("plain"), "plain");
  EXPECT_EQ(velmoria::base::convertFromSnakeCase("camelCase"), "camelCase");
  EXPECT_EQ(velmoria::base::convertFromSnakeCase("___"), "___");
}

TEST(Coding, SnakeCaseRoundTripLeavesFreeFormMapsAlone) {
  // The empty phone number is omitted. The map's own keys (avatarURL, full_name) are data and are
  // not converted, and they appear in std::map order, while the struct keys follow the order of
  // the encode calls.
  const Account account{"abc", std::nullopt, {{"id-1", {{"full_name", "Ada"}, {"avatarURL", "x"}}}}, 3600};
  const std::string text = snakeEncoder().encodeToString(account);
  EXPECT_EQ(
      text,
      R"({"user_id":"abc","identities":[{"identity_id":"id-1","identity_data":{"avatarURL":"x","full_name":"Ada"}}],"expires_in":3600})");
  // Converted keys match coding keys by their camel-case form; "userID" is written user_id and read
  // back as "userId", so the type must spell its key the way the input converts.
  const auto decoded = snakeDecoder().decode<velmoria::base::Json>(text);
  // Decoding into a plain Json keeps the wire keys, so the lookup uses the snake spelling
  // identity_data.
  EXPECT_EQ(decoded["identities"][0]["identity_data"]["full_name"], "Ada");
}

TEST(Coding, DefaultKeysRoundTrip) {
  // A present phone number and a negative expiresIn cover the branches the snake-case test leaves
  // out.
  const Account account{"abc", "+49", {{"id-1", {{"k", "v"}}}}, -5};
  const JSONEncoder encoder;
  const JSONDecoder decoder;
  EXPECT_EQ(decoder.decode<Account>(encoder.encode(account)), account);
}

TEST(Coding, ErrorsCarryPathAndDescription) {
  const JSONDecoder decoder;
  // Only identityID is missing, so the path ends at the element holding it, identities[0], and the
  // key is named in the message.
  auto missing = decodeFailure<Account>(decoder, R"({"userID":"a","identities":[{"identityData":{}}],"expiresIn":1})");
  EXPECT_EQ(missing.kind(), DecodingError::Kind::keyNotFound);
  EXPECT_EQ(velmoria::base::describeCodingPath(missing.codingPath()), "identities[0]");
  EXPECT_EQ(missing.debugDescription(),
            R"(No value associated with key CodingKeys(stringValue: "identityID", intValue: nil) ("identityID").)");

  // For a value of the wrong type the path does include its key, unlike keyNotFound.
  auto mismatch = decodeFailure<Account>(decoder, R"({"userID":5,"identities":[],"expiresIn":1})");
  EXPECT_EQ(mismatch.kind(), DecodingError::Kind::typeMismatch);
  EXPECT_EQ(mismatch.debugDescription(), "Expected to decode String but found number instead.");
  EXPECT_EQ(velmoria::base::describeCodingPath(mismatch.codingPath()), "userID");

  // Null in a required string is reported as a missing value, not a type mismatch.
  auto null = decodeFailure<Account>(decoder, R"({"userID":null,"identities":[],"expiresIn":1})");
  EXPECT_EQ(null.kind(), DecodingError::Kind::valueNotFound);

  // The number is valid JSON but too large for a 32-bit field, which makes it corrupted data
  // rather than a type mismatch.
  auto tooBig = decodeFailure<Account>(decoder, R"({"userID":"a","identities":[],"expiresIn":4294967296})");
  EXPECT_EQ(tooBig.kind(), DecodingError::Kind::dataCorrupted);
  EXPECT_EQ(tooBig.debugDescription(), "Parsed JSON number <4294967296> does not fit in Int32.");

  // decodeIfPresent forgives only absent or null; a number where a string is expected still fails.
  auto wrongOptional =
      decodeFailure<Account>(decoder, R"({"userID":"a","phoneNumber":1,"identities":[],"expiresIn":1})");
  EXPECT_EQ(wrongOptional.kind(), DecodingError::Kind::typeMismatch);
}

TEST(Coding, SnakeDecoderNamesTheConvertedKeyWhenMissing) {
  struct Probe {
    static Probe decode(const velmoria::base::Decoder& decoder) {
      // The input holds only access_token, so this lookup fails and the message must give the
      // snake spelling it was looking for.
      decoder.container().decode<std::string>("refreshToken");
      return {};
    }
  };
  auto error = decodeFailure<Probe>(snakeDecoder(), R"({"access_token":"x"})");
  EXPECT_NE(error.debugDescription().find("converted to refresh_token"), std::string::npos);
}

// Finds every member k0 through k(members-1) by key, checks that each holds its own index, and
// checks that the next key is absent.
void expectMembers(const Json& json, int members) {
  ASSERT_EQ(json.size(), static_cast<std::size_t>(members));
  for (int i = 0; i < members; ++i) EXPECT_EQ(json.value("k" + std::to_string(i), -1), i) << "k" << i;
  EXPECT_FALSE(json.contains("k" + std::to_string(members)));
}

// Objects of any width keep their members in order and find each of them, through changes, copies and moves.
TEST(Coding, AnObjectKeepsItsOrderAndFindsEveryMemberThroughChangesCopiesAndMoves) {
  // Below, at and past the width up to which members are looked for one by one.
  for (const int members : {3, 16, 17, 40, 2000}) {
    SCOPED_TRACE(members);
    std::string text = "{";  // not in sorted order, so that only the kept order can match
    // Keys are written from the highest number down, so document order is the reverse of sorted
    // order.
    for (int i = members - 1; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    // A repeated key keeps its first place and its last value.
    Json json = velmoria::base::parseJson(R"({"k0":7,)" + text.substr(1));
    EXPECT_EQ(json.begin().key(), "k0");
    // Erasing k0 and adding it again moves it to the end, which is exactly where the reversed text
    // has it.
    json.erase("k0");
    json["k0"] = 0;
    EXPECT_EQ(json.dump(), text);
    Json copy;
    {
      // The copy is taken from original, and original then loses a member; the copy must still
      // find all of its members, so its index has to point at its own members.
      Json original = json;
      copy = original;
      original.erase(original.begin());
    }
    expectMembers(json, members);
    expectMembers(copy, members);
    // Moving the raw object into a new Json goes through the map's move, which must point the
    // index at its new owner.
    expectMembers(Json(std::move(copy.get_ref<Json::object_t&>())), members);
    while (json.size() > 2) json.erase(json.begin());
    json["new"] = true;
    EXPECT_EQ(json.dump(), R"({"k1":1,"k0":0,"new":true})");
  }
}

// Members taken out anywhere, one or a few at once, leave the others in their order and each found under its
// key, in the object and in copies of it; one put back goes to the end.
TEST(Coding, AWideObjectKeepsItsOrderAndFindsEveryMemberThroughErasesAnywhere) {
  // A fixed seed makes the erase sequence the same on every run.
  std::mt19937 random(66);
  for (const int members : {20, 200, 1000}) {
    Json json = Json::object();
    std::vector<std::string> order;
    for (int i = 0; i < members; ++i) json[order.emplace_back("k" + std::to_string(i))] = i;
    for (int step = 0; json.size() > 3; ++step) {
      // Odd steps replace the object with a copy, so the next erase runs on a copied index.
      if (step % 2 == 1) json = Json(json);
      const auto at = static_cast<std::ptrdiff_t>(random() % order.size());
      // Between one and three members are erased, capped so the range never runs past the end.
      const auto count = std::min<std::ptrdiff_t>(1 + random() % 3, static_cast<std::ptrdiff_t>(order.size()) - at);
      const std::string gone = order[at];
      json.erase(std::next(json.begin(), at), std::next(json.begin(), at + count));
      order.erase(order.begin() + at, order.begin() + at + count);
      // Every third step puts the first erased key back, and the mirror list adds it at the end
      // too, so a re-added key must be found at the end.
      if (step % 3 == 0) json[order.emplace_back(gone)] = std::stoi(gone.substr(1));
      ASSERT_EQ(json.size(), order.size());
      auto member = json.begin();
      for (const auto& key : order) {
        ASSERT_EQ((member++).key(), key);
        ASSERT_EQ(json.value(key, -1), std::stoi(key.substr(1))) << key;
      }
      // On the other steps the first erased key must no longer be found.
      ASSERT_TRUE(step % 3 == 0 || !json.contains(gone)) << gone;
    }
  }
}

// Each converted name is read from the first of its spellings, however many members come between.
TEST(Coding, TheFirstSpellingOfAConvertedKeyWins) {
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
    // Odd pairs put the snake spelling first and even pairs the camel one, so the expected "first"
    // holds only if document position decides, not spelling.
    text += (i % 2 ? snake : camel) + ":\"first\"," + (i % 2 ? camel : snake) + ":\"second\",";
  }
  text.back() = '}';
  EXPECT_EQ(snakeDecoder().decode<Firsts>(text).values, std::vector<std::string>(kPairs, "first"));
}

TEST(Coding, ExactKeysIgnoreTheStrategy) {
  struct Claims {
    std::string sid;
    std::string userMetadata;
    void encode(velmoria::base::Encoder& encoder) const {
      // Exact-key containers ignore the snake strategy on both sides, so user_metadata and sid
      // pass through unchanged.
      auto c = encoder.exactKeyContainer();
      c.encode("sid", sid);
      c.encode("user_metadata", userMetadata);
    }
    static Claims decode(const velmoria::base::Decoder& decoder) {
      const auto c = decoder.exactKeyContainer();
      return {c.decode<std::string>("sid"), c.decode<std::string>("user_metadata")};
    }
  };
  const std::string text = snakeEncoder().encodeToString(Claims{"s1", "m"});
  EXPECT_EQ(text, R"({"sid":"s1","user_metadata":"m"})");
  EXPECT_EQ(snakeDecoder().decode<Claims>(text).userMetadata, "m");
}

TEST(Coding, RejectsInvalidAndTooDeepDocuments) {
  const JSONDecoder decoder;
  // Each input fails the same way, with dataCorrupted and one fixed message, whatever the problem
  // is.
  for (const std::string_view text : {"", "{", "[1,]", "\"\xff\"", "nul"}) {
    auto error = decodeFailure<velmoria::base::Json>(decoder, text);
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << text;
    EXPECT_EQ(error.debugDescription(), "The given data was not valid JSON.");
  }
  // One level past kMaxJsonDepth fails and exactly kMaxJsonDepth passes, so the limit itself is
  // allowed.
  const std::string deep =
      std::string(velmoria::base::kMaxJsonDepth + 1, '[') + std::string(velmoria::base::kMaxJsonDepth + 1, ']');
  EXPECT_EQ(decodeFailure<velmoria::base::Json>(decoder, deep).kind(), DecodingError::Kind::dataCorrupted);
  const std::string allowed =
      std::string(velmoria::base::kMaxJsonDepth, '[') + std::string(velmoria::base::kMaxJsonDepth, ']');
  EXPECT_NO_THROW(decoder.decode<velmoria::base::Json>(allowed));
  // Brackets inside strings do not count.
  EXPECT_NO_THROW(decoder.decode<std::string>("\"" + deep + "\""));
}

TEST(Coding, NumbersKeepTheirKind) {
  const JSONDecoder decoder;
  // An integral float reads as an int but a fractional one does not; -1 does not fit an unsigned
  // byte, 7 reads as a double, 1 is not a bool, and NaN cannot be encoded.
  EXPECT_EQ(decoder.decode<int>("3.0"), 3);
  EXPECT_THROW(decoder.decode<int>("3.5"), DecodingError);
  EXPECT_THROW(decoder.decode<std::uint8_t>("-1"), DecodingError);
  EXPECT_DOUBLE_EQ(decoder.decode<double>("7"), 7.0);
  EXPECT_THROW(decoder.decode<bool>("1"), DecodingError);
  EXPECT_THROW(JSONEncoder().encode(std::nan("")), velmoria::base::EncodingError);
}

TEST(Coding, DataAndDateStrategies) {
  const velmoria::base::Data bytes{0x00, 0xff, 0x10, 0x41};
  EXPECT_EQ(JSONEncoder().encodeToString(bytes), "\"AP8QQQ==\"");
  EXPECT_EQ(JSONDecoder().decode<velmoria::base::Data>(std::string_view("\"AP8QQQ==\"")), bytes);
  // The same text with one padding character removed is rejected.
  EXPECT_THROW(JSONDecoder().decode<velmoria::base::Data>(std::string_view("\"AP8QQQ=\"")), DecodingError);

  const velmoria::base::Date date = velmoria::base::dateFromSecondsSince1970(1709658249.0);
  JSONEncoder iso;
  iso.settings.dateEncodingStrategy.kind = velmoria::base::DateEncodingStrategy::Kind::iso8601;
  // The encoder writes UTC with a Z suffix; the decoder accepts the same instant written with an
  // offset but rejects a date with no time.
  EXPECT_EQ(iso.encodeToString(date), "\"2024-03-05T17:04:09Z\"");
  JSONDecoder isoDecoder;
  isoDecoder.settings.dateDecodingStrategy.kind = velmoria::base::DateDecodingStrategy::Kind::iso8601;
  EXPECT_EQ(isoDecoder.decode<velmoria::base::Date>(std::string_view("\"2024-03-05T19:04:09+02:00\"")), date);
  EXPECT_THROW(isoDecoder.decode<velmoria::base::Date>(std::string_view("\"2024-03-05\"")), DecodingError);

  JSONEncoder seconds;
  seconds.settings.dateEncodingStrategy.kind = velmoria::base::DateEncodingStrategy::Kind::secondsSince1970;
  // The seconds strategy keeps a fractional part even for whole seconds.
  EXPECT_EQ(seconds.encodeToString(date), "1709658249.0");
  // The default form counts from 2001-01-01.
  EXPECT_EQ(JSONDecoder().decode<velmoria::base::Date>(std::string_view("0")),
            velmoria::base::dateFromSecondsSince1970(978307200.0));
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(velmoria::base::base64Encode(velmoria::base::dataFromString("ab")), "YWI=");
  EXPECT_EQ(velmoria::base::base64Encode({}), "");
  EXPECT_EQ(velmoria::base::base64Decode("YWI="), velmoria::base::dataFromString("ab"));
  // Missing padding, padding in the middle, data after padding, and characters outside the
  // standard alphabet are all rejected.
  EXPECT_FALSE(velmoria::base::base64Decode("YWI"));
  EXPECT_FALSE(velmoria::base::base64Decode("Y=I="));
  EXPECT_FALSE(velmoria::base::base64Decode("YW==YWI="));
  EXPECT_FALSE(velmoria::base::base64Decode("YW-_"));
}

}  // namespace
