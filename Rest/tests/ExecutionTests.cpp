// Completing, sending and answering: headers added at execution, statuses, errors, decoding, counts.
#include "RestTestSupport.hpp"
#include "helpers/AnyJSON.hpp"
#include "helpers/HTTPError.hpp"
#include "helpers/RestError.hpp"
#include "rest/RestAnswer.hpp"

namespace zirudeze::rest::testing {
namespace {

using helpers::AnyJSON;

class CompletionTest : public RestTest {};

// Running the same builder three times does not pile up count entries. Each run sends one Prefer
// value: the builder's return=minimal, then that run's count. So a later planned replaces the
// earlier exact instead of being appended.
TEST_F(CompletionTest, CountMergesIntoPreferOnceHoweverOftenExecuted) {
  auto builder = client().from("modes").delete_({.returning = RestReturningOptions::minimal}).eq("id", kModeID);
  builder.executeDiscardingValue({.count = CountOption::exact});
  EXPECT_EQ(backend.lastRequest().header("Prefer"), "return=minimal,count=exact");
  builder.executeDiscardingValue({.count = CountOption::exact});
  EXPECT_EQ(backend.lastRequest().header("Prefer"), "return=minimal,count=exact");
  builder.executeDiscardingValue({.count = CountOption::planned});
  EXPECT_EQ(backend.lastRequest().header("Prefer"), "return=minimal,count=planned");
  EXPECT_EQ(backend.lastRequest().method, "DELETE");
}

TEST_F(CompletionTest, AnEarlierAcceptStaysAndContentTypeIsAlwaysJSON) {
  auto csv = client().from("modes").select("*").csv().setHeader("Content-Type", "text/plain");
  EXPECT_THROW(csv.executeDiscardingValue(), helpers::RestError);  // the fake writes no CSV
  // headerValues returns exactly one value here, so the caller's text/plain was replaced rather
  // than sent beside application/json.
  EXPECT_EQ(backend.lastRequest().header("Accept"), "text/csv");
  EXPECT_EQ(backend.lastRequest().headerValues("Content-Type"), std::vector<std::string>{"application/json"});

  database.insert("modes", Json{{"id", kModeID}, {"block_on_mac", true}});
  // single() asks for one object instead of an array, so the decoded value is the row itself
  // rather than a list holding it.
  const auto single = client().from("modes").select("block_on_mac").single().execute<AnyJSON>();
  EXPECT_EQ(single.value, AnyJSON::object({{"block_on_mac", true}}));
  EXPECT_EQ(backend.lastRequest().header("Accept"), "application/vnd.pgrst.object+json");
}

// With head set the request goes out as HEAD and the data stays empty. The count is still read
// from the response: two rows were inserted, so it is 2. Prefer holds only count=exact because no
// returning option was given.
TEST_F(CompletionTest, HeadOptionSendsHeadAndCountComesBack) {
  database.insert("modes", Json::array({{{"id", kModeID}}, {{"id", "7a5e7f0c-0b6f-4d39-a1a4-8f2d9a0c1e22"}}}));
  const auto response =
      client().from("modes").select("*").executeDiscardingValue({.head = true, .count = CountOption::exact});
  EXPECT_EQ(backend.lastRequest().method, "HEAD");
  EXPECT_EQ(backend.lastRequest().header("Prefer"), "count=exact");
  EXPECT_EQ(response.count, 2);
  EXPECT_TRUE(response.data.empty());
}

// Answers with any status, through a fetch that never touches the network.
helpers::FetchOperation answering(int status, std::string body,
                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  // The closure captures status, body and headers by value, so each client built from it owns its
  // copy. The response echoes the request's URL.
  return [=](const helpers::URLRequest& request) {
    auto response = std::make_shared<helpers::HTTPURLResponse>();
    response->url = request.url;
    response->statusCode = status;
    response->allHeaderFields = headers;
    return helpers::FetchResult{velmoria::base::dataFromString(body), response};
  };
}

// Both edges of the success range are checked: 200 and 299 return their status, while 199 and 300
// throw HTTPError even with a valid empty-array body.
TEST(AnswerStatusTest, OnlyTwoHundredThroughTwoNinetyNineSucceed) {
  for (const int status : {200, 299}) {
    RestClient client(
        {.url = *velmoria::base::URL::parse("https://db.example/rest/v1"), .fetch = answering(status, "[]")});
    EXPECT_EQ(client.from("t").select().execute<std::vector<AnyJSON>>().status(), status);
  }
  for (const int status : {199, 300}) {
    RestClient client(
        {.url = *velmoria::base::URL::parse("https://db.example/rest/v1"), .fetch = answering(status, "[]")});
    // Streaming the status names the failing one in the test output.
    EXPECT_THROW(client.from("t").select().execute<std::vector<AnyJSON>>(), helpers::HTTPError) << status;
  }
}

class AnswerTest : public RestTest {};

// A 404 whose body has code, message, detail and hint becomes a RestError carrying those four
// fields. A query on a table the fake database lacks also yields a RestError, with code 42P01 and
// no detail.
TEST_F(AnswerTest, ServiceErrorBodiesBecomeRestErrorsWithTheirFields) {
  database.failNext("modes",
                    ScriptedResponse::json(404, R"({"code":"PGRST205","message":"gone","detail":"d","hint":"h"})"));
  try {
    client().from("modes").select().executeDiscardingValue();
    FAIL() << "no error";
  } catch (const helpers::RestError& error) {
    EXPECT_EQ(error.code, "PGRST205");
    EXPECT_EQ(error.message, "gone");
    EXPECT_EQ(error.detail, "d");
    EXPECT_EQ(error.hint, "h");
  }
  try {
    client().from("missing").select().executeDiscardingValue();
    FAIL() << "no error";
  } catch (const helpers::RestError& error) {
    EXPECT_EQ(error.code, "42P01");
    EXPECT_FALSE(error.detail);
  }
}

// An HTML 502 page is not a service error body, so it becomes an HTTPError keeping the 502 status
// and the untouched body bytes.
TEST_F(AnswerTest, GatewayPagesBecomeHTTPErrorsWithTheBody) {
  database.failNext("modes", FakeDatabase::badGatewayPage());
  try {
    client().from("modes").select().executeDiscardingValue();
    FAIL() << "no error";
  } catch (const helpers::HTTPError& error) {
    EXPECT_EQ(error.response().statusCode, 502);
    EXPECT_EQ(velmoria::base::stringFromData(error.data()), FakeDatabase::badGatewayPage().body);
  }
  const helpers::HTTPURLResponse response;
  // Called directly with a default response, errorForFailedAnswer returns an HTTPError for each of
  // these bodies. That covers empty, a JSON array, not JSON at all, and an object holding only a
  // code, which is not enough for a RestError.
  for (const char* body : {"", "[]", R"({"code":"x"})", "not json"}) {
    EXPECT_THROW(std::rethrow_exception(
                     errorForFailedAnswer(velmoria::base::dataFromString(body), response, restDefaultDecoder())),
                 helpers::HTTPError)
        << body;
  }
}

// However deep an answer nests, in an error or in a row a user typed, it is an error or a row and a log
// line, never the end of the process.
TEST_F(AnswerTest, AnswersNestedAnyDepthAreLoggedAndAnsweredWithoutACrash) {
  auto logger = std::make_shared<CapturingLogger>();
  auto configuration = this->configuration();
  configuration.logger = logger;
  RestClient logging(configuration);
  // Fifty thousand nested brackets: the resulting error keeps every byte of the body, its message
  // starts with the status and body, and the logger's last message holds the body as well.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  database.failNext("modes", ScriptedResponse::json(500, deep));
  try {
    logging.from("modes").select().executeDiscardingValue();
    FAIL() << "no error";
  } catch (const helpers::HTTPError& error) {
    EXPECT_EQ(error.data().size(), deep.size());
    EXPECT_EQ(std::string(error.what()).rfind("Status Code: 500 Body: [[[[", 0), 0u);
  }
  EXPECT_NE(logger->messages().back().find("\nBody: [[[["), std::string::npos);

  // Thirty thousand brackets stored in a text column are just a string value. The row decodes to
  // an equal string, and the logged response contains it in full.
  const std::string typed = std::string(30000, '[') + std::string(30000, ']');
  database.insert("modes", Json{{"id", kModeID}, {"name", typed}});
  const auto rows = logging.from("modes").select().execute<std::vector<AnyJSON>>();
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(rows.value[0].objectValue()->at("name"), AnyJSON(typed));
  EXPECT_NE(logger->messages().back().find(typed), std::string::npos);
}

// The inserted session row does not decode as SessionRow. With a logger set, execute logs exactly
// one error naming the type, file, function and system, then rethrows the DecodingError.
TEST_F(AnswerTest, ARowThatDoesNotDecodeIsLoggedOnceThenRethrown) {
  database.insert("sessions", Json{{"user_id", kUserID}, {"date", "d"}, {"started_at", "2024-05-01T08:00:00Z"}});
  auto logger = std::make_shared<CapturingLogger>();
  auto configuration = this->configuration();
  configuration.logger = logger;
  RestClient logging(configuration);

  EXPECT_THROW(logging.from("sessions").select().execute<std::vector<SessionRow>>(), velmoria::base::DecodingError);
  const auto errors = logger->errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.rfind("Fail to decode type 'vector<SessionRow> with error: ", 0), 0u)
      << errors[0].message;
  EXPECT_EQ(errors[0].fileID, "Rest/RestBuilder");
  EXPECT_EQ(errors[0].function, "execute(options:)");
  EXPECT_EQ(errors[0].system, "Rest");
  // More messages than errors means the logger also saw ordinary request traffic, not only the
  // decoding failure.
  EXPECT_GT(logger->messages().size(), errors.size());  // the request itself went through the logging interceptor

  // Without a logger the same failure still throws, so throwing does not depend on logging.
  EXPECT_THROW(client().from("sessions").select().execute<std::vector<SessionRow>>(), velmoria::base::DecodingError);
}

// The count is the last non-empty piece between slashes, read as a number. "0-9/" leaves "0-9" as
// the last piece, which is no number, so it gives nullopt. A string with no slash is read whole.
// "*", non-digits and a value too large to hold also give nullopt.
TEST(ContentRangeTest, TheTotalAfterTheLastSlash) {
  EXPECT_EQ(countFromContentRange("0-9/42"), 42);
  EXPECT_EQ(countFromContentRange("*/42"), 42);
  EXPECT_EQ(countFromContentRange("0-9/*"), std::nullopt);
  EXPECT_EQ(countFromContentRange("0-9/"), std::nullopt);
  // Empty pieces are dropped before the last one is taken.
  EXPECT_EQ(countFromContentRange("*/5/"), 5);
  EXPECT_EQ(countFromContentRange("0-9/42//"), 42);
  EXPECT_EQ(countFromContentRange("42"), 42);
  EXPECT_EQ(countFromContentRange("*/0"), 0);
  EXPECT_EQ(countFromContentRange("0-9/4x"), std::nullopt);
  EXPECT_EQ(countFromContentRange("0-9/99999999999999999999"), std::nullopt);
  // countFromResponse reads a lowercase content-range header; a response without that header has
  // no count.
  helpers::HTTPURLResponse response;
  EXPECT_EQ(countFromResponse(response), std::nullopt);
  response.allHeaderFields = {{"content-range", "0-0/7"}};
  EXPECT_EQ(countFromResponse(response), 7);
}

// range(1, 2) returns two of the five inserted rows while the exact count still reports all five.
// Without a count option, count stays nullopt and the raw answer text starts with an array
// bracket.
TEST_F(AnswerTest, CountsComeFromTheServicesContentRange) {
  for (int i = 0; i < 5; ++i)
    database.insert(
        "sessions",
        Json{{"user_id", kUserID}, {"date", "d"}, {"started_at", "2024-05-01T08:00:00Z"}, {"duration_seconds", i}});
  const auto counted =
      client().from("sessions").select("id", {.count = CountOption::exact}).range(1, 2).execute<AnyJSON>();
  EXPECT_EQ(counted.count, 5);
  EXPECT_EQ(counted.value.arrayValue()->size(), 2u);
  const auto uncounted = client().from("sessions").select("id").execute<AnyJSON>();
  EXPECT_EQ(uncounted.count, std::nullopt);
  EXPECT_EQ(uncounted.string()->front(), '[');
}

}  // namespace
}  // namespace zirudeze::rest::testing
