/*
 * Checks readParameterStore against scripted clients. Each test queues replies on a FakeClient:
 * pages of records, a failure, or no page at all. It then reads one or more comma-separated path
 * prefixes and compares one of three things: the resulting key table, the exact sequence of
 * requests sent, or the failure text. Between them the tests cover how prefixes are split into
 * paths, how keys are derived from names, first-wins duplicates, following and checking page
 * tokens, the byte, record and page limits, and stopping at the first failure.
 */
#include "config/parameter_store.h"

#include <gtest/gtest.h>

#include <deque>

namespace config {
namespace {

using Values = std::map<std::string, std::string>;

// Builds a record with both name and value present; records that lack one are spelled out as
// Parameter directly.
Parameter param(std::string name, std::string value) { return {std::move(name), std::move(value)}; }

// Answers each request with the next scripted reply and records the request.
struct FakeClient : ParameterStoreClient {
  using Reply = base::Result<std::optional<ParametersPage>>;

  // Records every request before answering, so tests can compare the whole sequence. Once the
  // script runs out, it answers with an empty page with no token, which the reads below treat as
  // the end of that path.
  Reply GetParametersByPath(const GetParametersByPathRequest& request) override {
    requests.push_back(request);
    if (replies.empty()) return ParametersPage{};
    Reply reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }

  // Queues one successful page; leaving out the token marks it as the path's last page.
  void page(std::vector<std::optional<Parameter>> parameters,
            std::optional<std::string> token = std::nullopt) {
    replies.push_back(ParametersPage{std::move(parameters), std::move(token)});
  }

  // Replies are consumed front first, and entries may also be failures or an empty optional (no
  // page at all).
  std::deque<Reply> replies;
  std::vector<GetParametersByPathRequest> requests;
};

// The failure's text; empty when the store was read.
std::string failure(const base::Result<StoredValues>& read) {
  // Returning "" on success lets EXPECT_EQ(failure(...), "") assert success while still printing
  // the message when the read fails.
  return read ? "" : read.error().message();
}

GetParametersByPathRequest request(std::string path,
                                   std::optional<std::string> token = std::nullopt) {
  // Every request the reader sends is expected to ask for decryption.
  return {.Path = std::move(path), .WithDecryption = true, .NextToken = std::move(token)};
}

TEST(ReadParameterStoreTest, EmptyPrefixMakesNoRequestAndNeedsNoClient) {
  // With a null client this passes only if an empty prefix causes no request at all.
  const base::Result<StoredValues> read = readParameterStore(nullptr, "");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->table.empty());
}

TEST(ReadParameterStoreTest, EachPieceBecomesAPathEndingInSlash) {
  FakeClient client;
  // The pieces of "/app/prod,/app/dev/,,x" each get one request, with a slash appended only when
  // missing: "/app/dev/" stays as is, the empty piece becomes "/", and "x" becomes "x/".
  EXPECT_EQ(failure(readParameterStore(&client, "/app/prod,/app/dev/,,x")), "");
  EXPECT_EQ(client.requests, (std::vector{request("/app/prod/"), request("/app/dev/"), request("/"),
                                          request("x/")}));
}

TEST(ReadParameterStoreTest, KeysAreTheRestOfTheNameAndTheFirstOneWins) {
  FakeClient client;
  // For path "/a/": "/a/x" gives key "x". "/a/" and "/a" are dropped. "/a/B" keeps its case. The
  // empty record and the record without a name are skipped. The second "/a/x" loses to the first.
  // "/a/sub/key" keeps its inner slash. "/other/long-name" is kept whole as its key. A missing
  // value becomes "".
  client.page({param("/a/x", "from-a"), param("/a/", "exactly the path"),
               param("/a", "shorter than the path"), param("/a/B", "64"), std::nullopt,
               param("/a/x", "second record"), param("/a/sub/key", "nested"),
               param("/other/long-name", "elsewhere"), Parameter{"/a/empty", std::nullopt},
               Parameter{std::nullopt, "no name"}});
  // Answers the request for "/b/": "x" already came from "/a/", so the first path read wins across
  // paths too.
  client.page({param("/b/x", "from-b"), param("/b/y", "only-b")});
  const base::Result<StoredValues> read = readParameterStore(&client, "/a,/b");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->table, (Values{{"x", "from-a"},
                                 {"B", "64"},
                                 {"sub/key", "nested"},
                                 {"/other/long-name", "elsewhere"},
                                 {"empty", ""},
                                 {"y", "only-b"}}));
}

TEST(ReadParameterStoreTest, PagingFollowsTheTokenUntilItEndsOrRepeats) {
  FakeClient client;
  client.page({param("/a/one", "1")}, "t1");
  client.page({param("/a/two", "2")}, "t2");
  client.page({param("/a/three", "3")}, "t2");  // the token just sent comes back: stop
  client.page({param("/b/four", "4")}, "");
  const base::Result<StoredValues> read = readParameterStore(&client, "/a,/b");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->table, (Values{{"one", "1"}, {"two", "2"}, {"three", "3"}, {"four", "4"}}));
  // The second and third requests for "/a/" carry t1 and t2. No fourth is sent once t2 comes back,
  // and the empty token ends "/b/" after one page.
  EXPECT_EQ(client.requests, (std::vector{request("/a/"), request("/a/", "t1"),
                                          request("/a/", "t2"), request("/b/")}));
}

TEST(ReadParameterStoreTest, ATokenOfAnEarlierPageOfThePathFails) {
  FakeClient client;
  client.page({param("/a/one", "1")}, "t1");
  client.page({param("/a/two", "2")}, "");
  // Tokens are remembered per path, so reusing t1 under "/b/" is accepted. The failure comes at
  // page 3 of "/b/", which hands back t1 from its own first page.
  client.page({param("/b/three", "3")}, "t1");  // t1 again, but under another path
  client.page({param("/b/four", "4")}, "t2");
  client.page({param("/b/five", "5")}, "t1");
  EXPECT_EQ(failure(readParameterStore(&client, "/a,/b")),
            "GetParametersByPath /b/: page 3 gives a page token of an earlier page");
  // Two requests for "/a/" and three for "/b/"; nothing is sent after the failure.
  EXPECT_EQ(client.requests.size(), 5u);
}

TEST(ReadParameterStoreTest, ARunReadsUpToItsLimitsAndNoFurther) {
  struct Case {
    const char* name;
    std::vector<std::optional<Parameter>> records;
    std::string token;
    std::string want;
  };
  const std::string path = "/a/x";  // 4 bytes
  // The byte count covers name, value and token: a 4-byte name plus a value of kMaxBytesRead - 4
  // bytes sits exactly at the limit, and a one-byte token pushes it over.
  const Case cases[] = {
      {"bytes at the limit", {param(path, std::string(kMaxBytesRead - 4, 'v'))}, "", ""},
      {"a byte of token more",
       {param(path, std::string(kMaxBytesRead - 4, 'v'))},
       "t",
       "GetParametersByPath /a/: more than 67108864 bytes in all"},
      {"records at the limit", std::vector<std::optional<Parameter>>(kMaxParametersRead), "", ""},
      {"a record more", std::vector<std::optional<Parameter>>(kMaxParametersRead + 1), "",
       "GetParametersByPath /a/: more than 100000 parameters in all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClient client;
    client.page(c.records, c.token);
    EXPECT_EQ(failure(readParameterStore(&client, "/a")), c.want);
  }
}

TEST(ReadParameterStoreTest, FailuresStopAtOnce) {
  FakeClient failing;
  failing.page({param("/a/one", "1")}, "t1");
  // The first page hands out t1, so the second request gets this failure. Its text is passed
  // through unchanged, and "/b/" is never asked for.
  failing.replies.push_back(base::Failure("AccessDeniedException: not allowed"));
  EXPECT_EQ(failure(readParameterStore(&failing, "/a,/b")), "AccessDeniedException: not allowed");
  EXPECT_EQ(failing.requests.size(), 2u);

  FakeClient silent;
  // A reply with no page at all is reported as "unexpected EOF".
  silent.replies.push_back(std::nullopt);
  EXPECT_EQ(failure(readParameterStore(&silent, "/a")), "unexpected EOF");
}

// An endpoint that hands out a fresh token with every page.
struct EndlessClient : ParameterStoreClient {
  base::Result<std::optional<ParametersPage>> GetParametersByPath(
      const GetParametersByPathRequest&) override {
    ++calls;
    // Every page carries a new token ("1", "2", ...), so neither the repeat check nor the end of
    // the token stops the run; only the page limit does.
    return ParametersPage{{param("/a/k" + std::to_string(calls), "v")}, std::to_string(calls)};
  }
  int calls = 0;
};

TEST(ReadParameterStoreTest, AnEndlessRunOfPagesStops) {
  EndlessClient client;
  EXPECT_EQ(failure(readParameterStore(&client, "/a,/b")),
            "GetParametersByPath /a/: more than 10000 pages");
  // The failure comes after exactly kMaxParameterPages requests, all for "/a/", with no request
  // beyond the limit.
  EXPECT_EQ(client.calls, kMaxParameterPages);
}

}  // namespace
}  // namespace config
