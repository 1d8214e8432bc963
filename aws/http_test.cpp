#include "aws/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "aws/testing.h"

namespace aws {
namespace {

using std::chrono::milliseconds;

TEST(HttpSettingsFrom, ProxiesAndCertificateBundles) {
  struct {
    const char* name;
    std::map<std::string, std::string, std::less<>> environment;
    std::set<std::string> files;
    HttpSettings want;
  } cases[] = {
      {"nothing set on Debian", {}, {"/etc/ssl/certs/ca-certificates.crt"}, {}},
      {"upper case first",
       {{"HTTPS_PROXY", "http://p:3128"},
        {"https_proxy", "http://lower:1"},
        {"http_proxy", "http://plain:8080"},
        {"no_proxy", "169.254.169.254,.internal"}},
       {"/etc/ssl/certs/ca-certificates.crt"},
       {"http://p:3128", "http://plain:8080", "169.254.169.254,.internal", ""}},
      {"AWS_CA_BUNDLE wins, with ~ expanded",
       {{"AWS_CA_BUNDLE", "~/ca.pem"}, {"HOME", "/home/u"}},
       {"/etc/pki/tls/certs/ca-bundle.crt"},
       {"", "", "", "/home/u/ca.pem"}},
      {"Amazon Linux bundle when Debian's is missing",
       {},
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"},
       {"", "", "", "/etc/pki/tls/certs/ca-bundle.crt"}},
      {"Alpine bundle", {}, {"/etc/ssl/cert.pem"}, {"", "", "", "/etc/ssl/cert.pem"}},
      {"no bundle anywhere: libcurl's default", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpSettings got =
        HttpSettingsFrom(Environment(c.environment),
                         [&](const std::string& path) { return c.files.count(path) > 0; });
    EXPECT_EQ(got.https_proxy, c.want.https_proxy);
    EXPECT_EQ(got.http_proxy, c.want.http_proxy);
    EXPECT_EQ(got.no_proxy, c.want.no_proxy);
    EXPECT_EQ(got.ca_bundle, c.want.ca_bundle);
  }
}

// A listener on 127.0.0.1 that takes one connection, records the request
// and answers it with a fixed response, or never answers when it has none.
class LocalServer {
 public:
  explicit LocalServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends a pending accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  /// The request received; waits until the connection is over.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char buffer[4096];
    while (true) {
      const std::size_t end = request_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::smatch length;
        static const std::regex kLength("Content-Length: (\\d+)", std::regex::icase);
        const std::size_t body =
            std::regex_search(request_, length, kLength) ? std::stoul(length[1].str()) : 0;
        if (request_.size() >= end + 4 + body) break;
      }
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    if (!response_.empty()) {
      (void)!::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(client);
      return;
    }
    // Silent: hold the connection until the client gives up.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }

  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The headers of the final response only, names lower-cased, values
// trimmed, the last of a repeated name winning.
TEST(CurlHttpClient, KeepsTheHeadersOfTheFinalResponse) {
  LocalServer server(
      "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
      "HTTP/1.1 200 OK\r\nX-Amzn-RequestId:  r-1 \r\nx-amzn-requestid: r-2\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n");
  const auto http = NewCurlHttpClient({});
  const HttpOutcome outcome = http->Send(HttpRequest{.url = server.url("/")});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().error.message();
  EXPECT_EQ(outcome->headers, (std::map<std::string, std::string>{{"connection", "close"},
                                                                  {"content-length", "0"},
                                                                  {"x-amzn-requestid", "r-2"}}));
}

TEST(CurlHttpClient, SignsThePostAndReadsTheAnswer) {
  LocalServer server(
      "HTTP/1.1 400 Bad Request\r\nX-Amzn-ErrorType: Foo\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}");
  const auto http = NewCurlHttpClient({});
  HttpRequest request{.method = "POST",
                      .url = server.url("/"),
                      .headers = {"Content-Type: application/x-amz-json-1.1",
                                  "X-Amz-Target: AmazonSSM.GetParametersByPath"},
                      .body = R"({"Path":"/a/"})",
                      .signing = Signing{"eu-west-1", "ssm", "AKIDEXAMPLE", "secret-key-1234",
                                         "session-token-5678"}};
  const HttpOutcome outcome = http->Send(request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().error.message();
  EXPECT_EQ(outcome->status, 400);
  EXPECT_EQ(outcome->headers.at("x-amzn-errortype"), "Foo");
  EXPECT_EQ(outcome->body, "{}");

  const std::string& sent = server.request();
  SCOPED_TRACE(sent);
  EXPECT_TRUE(sent.starts_with("POST / HTTP/1.1\r\n"));
  EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"Path\":\"/a/\"}"));
  EXPECT_NE(sent.find("\r\nX-Amz-Security-Token: session-token-5678\r\n"), std::string::npos);
  EXPECT_NE(sent.find("\r\nX-Amz-Target: AmazonSSM.GetParametersByPath\r\n"), std::string::npos);
  // The token and our own headers are signed; the secret never travels.
  static const std::regex kAuthorization(
      "\r\nAuthorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/\\d{8}/eu-west-1/ssm/"
      "aws4_request, SignedHeaders=content-type;host;x-amz-date;x-amz-security-token;"
      "x-amz-target, Signature=[0-9a-f]{64}\r\n");
  EXPECT_TRUE(std::regex_search(sent, kAuthorization));
  EXPECT_EQ(sent.find("secret-key-1234"), std::string::npos);
}

TEST(CurlHttpClient, RefusedConnectionIsATransientFailure) {
  const auto http = NewCurlHttpClient({});
  const int port = closedPort();
  const HttpOutcome outcome =
      http->Send(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().transient);
  EXPECT_TRUE(outcome.error().error.message().starts_with("Failed to connect to 127.0.0.1 port " +
                                                          std::to_string(port)))
      << outcome.error().error.message();
}

TEST(CurlHttpClient, ASilentServerEndsAtTheTotalTimeOut) {
  LocalServer server("");
  const auto http = NewCurlHttpClient({});
  HttpRequest request{.url = server.url("/slow")};
  request.total_timeout = milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const HttpOutcome outcome = http->Send(request);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().transient);
  EXPECT_NE(outcome.error().error.message().find("timed out"), std::string::npos)
      << outcome.error().error.message();
  EXPECT_GE(took, milliseconds(250));  // libcurl starts its clock a little before ours
  EXPECT_LT(took, milliseconds(3000));
}

// The connect time-out bounds a name lookup only with c-ares: the threaded
// resolver's lookup outlives it.
TEST(CurlHttpClient, LibcurlResolvesThroughCares) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_NE(info->ares, nullptr);
  EXPECT_NE(info->features & CURL_VERSION_ASYNCHDNS, 0);
}

// Test that the proxy comes from the settings, and that NO_PROXY and
// direct requests bypass it: the target itself is a closed port.
TEST(CurlHttpClient, ProxyChoice) {
  const int port = closedPort();
  const std::string target = "http://127.0.0.2:" + std::to_string(port) + "/x";
  {
    LocalServer proxy("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    const auto http = NewCurlHttpClient(HttpSettings{.http_proxy = proxy.url("")});
    const HttpOutcome outcome = http->Send(HttpRequest{.url = target});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().error.message();
    EXPECT_EQ(outcome->status, 204);
    EXPECT_TRUE(proxy.request().starts_with("GET " + target + " HTTP/1.1\r\n")) << proxy.request();
  }
  struct {
    const char* name;
    std::string no_proxy;
    bool direct;
  } bypasses[] = {{"NO_PROXY", "127.0.0.2", false}, {"direct request", "", true}};
  for (const auto& c : bypasses) {
    SCOPED_TRACE(c.name);
    LocalServer proxy("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    const auto http =
        NewCurlHttpClient(HttpSettings{.http_proxy = proxy.url(""), .no_proxy = c.no_proxy});
    HttpRequest request{.url = target};
    request.direct = c.direct;
    const HttpOutcome outcome = http->Send(request);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().error.message().starts_with("Failed to connect to 127.0.0.2 port " +
                                                            std::to_string(port)))
        << outcome.error().error.message();
    // Unblock the proxy's accept, which nobody else will.
    const auto unused = NewCurlHttpClient({})->Send(HttpRequest{.url = proxy.url("/done")});
    EXPECT_TRUE(proxy.request().starts_with("GET /done ")) << proxy.request();
  }
}

// libcurl quotes the proxy URL in some of its error texts, so it never gets
// the user name and password inside it; they reach the proxy all the same.
TEST(CurlHttpClient, ProxyCredentialsReachTheProxyButNoErrorText) {
  const std::string target = "http://127.0.0.2:" + std::to_string(closedPort()) + "/x";
  {
    LocalServer proxy("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    const std::string address = proxy.url("").substr(std::string_view("http://").size());
    const auto http = NewCurlHttpClient(HttpSettings{.http_proxy = "us%65r:pa%40ss@" + address});
    const HttpOutcome outcome = http->Send(HttpRequest{.url = target});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().error.message();
    EXPECT_NE(proxy.request().find("\r\nProxy-Authorization: Basic dXNlcjpwYUBzcw==\r\n"),
              std::string::npos)
        << proxy.request();
  }
  struct {
    std::string proxy;
    std::string want;
  } cases[] = {
      {"htpp://user:PASSWORD@127.0.0.1:9", "Unsupported proxy scheme for 'htpp://127.0.0.1:9/'"},
      {"http://user:PASSWORD@[::1:3128",
       "cannot read the proxy URL of HTTP_PROXY: Bad IPv6 address"},
      {"user:PASSWORD@h:99999",
       "cannot read the proxy URL of HTTP_PROXY: Port number was not a decimal number between 0 "
       "and 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const auto http = NewCurlHttpClient(HttpSettings{.http_proxy = c.proxy});
    EXPECT_EQ(testing::ErrorText(http->Send(HttpRequest{.url = target})), c.want);
  }
}

}  // namespace
}  // namespace aws
