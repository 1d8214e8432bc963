#include "aws/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "aws/files.h"
#include "aws/url.h"
#include "base/format.h"
#include "base/name_services.h"
#include "base/strings.h"
#include "base/wipe_freed.h"

namespace aws {
namespace {

// No answer of the services we call comes near this; a larger one is not
// theirs and would only fill memory.
constexpr std::size_t kMaxBody = std::size_t{32} * 1024 * 1024;

// libcurl's compiled-in bundle is Debian's; these are where the other
// common distributions keep theirs.
constexpr const char* kDefaultBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kOtherBundles[] = {
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Amazon Linux, Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // newer RHEL
    "/etc/ssl/ca-bundle.pem",                             // SUSE
    "/etc/ssl/cert.pem",                                  // Alpine
};

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl and OpenSSL hold keys, tokens and decrypted values in their
// buffers: every block they free is zeroed first.
char* wipingStrdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}
void* sslMalloc(std::size_t size, const char*, int) { return std::malloc(size); }
void* sslRealloc(void* block, std::size_t size, const char*, int) {
  return base::WipingRealloc(block, size);
}
void sslFree(void* block, const char*, int) { base::WipingFree(block); }

void initialiseLibraries() {
  // Refused once OpenSSL has allocated anything; then its blocks are freed
  // as usual.
  (void)CRYPTO_set_mem_functions(sslMalloc, sslRealloc, sslFree);
  curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, base::WipingFree, base::WipingRealloc,
                       wipingStrdup, std::calloc);
}

std::string firstOf(const Environment& environment, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = environment.Get(name)) return *value;
  }
  return {};
}

// The failures after which the same request may well succeed: the network
// or the peer dropped it, not the request itself being wrong.
bool transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return true;
    default: return false;
  }
}

struct Exchange {
  HttpResponse response;
  bool too_large = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  const std::size_t bytes = size * count;
  if (exchange->response.body.size() + bytes > kMaxBody) {
    exchange->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  exchange->response.body.append(data, bytes);
  return bytes;
}

// The headers of the last response, by libcurl's header API: a proxy's
// answer to CONNECT and an interim 100 come before it and do not count.
// Names are lower-cased; of a repeated header the last value counts.
std::map<std::string, std::string> responseHeaders(CURL* easy) {
  std::map<std::string, std::string> headers;
  curl_header* previous = nullptr;
  while (curl_header* header = curl_easy_nextheader(easy, CURLH_HEADER, -1, previous)) {
    headers[base::AsciiLower(header->name)] = header->value;
    previous = header;
  }
  return headers;
}

// A proxy as libcurl is given it: the URL without a user name or password,
// since libcurl quotes the URL in its error texts ("Unsupported proxy
// scheme for '...'"), and those two apart.
struct Proxy {
  std::string url;
  std::string user;
  std::string password;
  std::string error;  // why the URL cannot be read; nothing else is set then
};

Proxy splitProxy(const std::string& text, const char* variable) {
  Proxy proxy;
  if (text.empty()) return proxy;
  // libcurl reads a proxy without a scheme as an HTTP proxy.
  const std::string full = text.find("://") == std::string::npos ? "http://" + text : text;
  const CurlUrl url(curl_url());
  const CURLUcode code =
      url ? curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME)
          : CURLUE_OUT_OF_MEMORY;
  if (code != CURLUE_OK) {
    proxy.error =
        base::Format("cannot read the proxy URL of %s: %s", variable, curl_url_strerror(code));
    return proxy;
  }
  proxy.user = UrlPart(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  proxy.password = UrlPart(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  proxy.url = UrlPart(url.get(), CURLUPART_URL, 0);
  return proxy;
}

// What one request hands libcurl and what libcurl fills in, kept together
// for the life of the transfer: the handle points into all of it.
struct Transfer {
  List headers;
  std::string sigv4;
  Exchange exchange;
  char error_text[CURL_ERROR_SIZE] = {};
};

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpSettings settings) : settings_(std::move(settings)) {}

  HttpOutcome Send(const HttpRequest& request) override {
    static std::once_flag global_init;
    std::call_once(global_init, initialiseLibraries);
    base::PinNameServices();

    // One handle for the client's life keeps its connections for the next
    // request (the pages of one path, the calls of one credentials source).
    if (!easy_) easy_.reset(curl_easy_init());
    if (!easy_) return failure("cannot start an HTTP request: libcurl gave no handle");
    curl_easy_reset(easy_.get());

    if (!proxies_) {
      proxies_ = {splitProxy(settings_.https_proxy, "HTTPS_PROXY"),
                  splitProxy(settings_.http_proxy, "HTTP_PROXY")};
    }
    const Proxy& proxy = request.direct                      ? kNoProxy
                         : request.url.starts_with("https:") ? proxies_->https
                                                             : proxies_->http;
    if (!proxy.error.empty()) return failure(proxy.error);

    Transfer transfer;
    if (auto error = prepare(request, proxy, transfer)) return failure(error.message());
    const CURLcode code = curl_easy_perform(easy_.get());
    return collect(code, transfer);
  }

 private:
  static HttpOutcome failure(std::string text, bool transient = false) {
    return std::unexpected(HttpFailure{base::Error(std::move(text)), transient});
  }

  // Sets the handle up for the request; the transfer holds what it points to.
  base::Error prepare(const HttpRequest& request, const Proxy& proxy, Transfer& transfer) {
    if (!listHeaders(request, transfer.headers)) {
      return base::Error("cannot build the request headers: out of memory");
    }
    setConnection(request, proxy, transfer);
    setExchange(request, transfer);
    if (request.signing) setSigning(*request.signing, transfer);
    return {};
  }

  static bool listHeaders(const HttpRequest& request, List& headers) {
    bool listed = true;
    for (const std::string& header : request.headers) listed = listed && append(headers, header);
    if (request.signing && !request.signing->session_token.empty()) {
      listed = listed && append(headers, "X-Amz-Security-Token: " + request.signing->session_token);
    }
    return listed;
  }

  // Where to, through which proxy, how long, and how the peer is checked.
  void setConnection(const HttpRequest& request, const Proxy& proxy, Transfer& transfer) {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
    // The name lookup counts towards it: libcurl resolves through c-ares
    // and cancels the lookup when the time is up, whatever the name
    // servers do.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "pktgrab");
    // An empty proxy turns off libcurl's own reading of the process
    // environment: the settings come only from ours.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.url.c_str());
    if (!proxy.user.empty() || !proxy.password.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_NOPROXY, settings_.no_proxy.c_str());
    if (!settings_.ca_bundle.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_bundle.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  }

  // What is sent and where the answer goes.
  void setExchange(const HttpRequest& request, Transfer& transfer) {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.exchange);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    if (request.method == "POST" || request.method == "PUT") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      if (request.method == "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    }
  }

  void setSigning(const Signing& signing, Transfer& transfer) {
    CURL* easy = easy_.get();
    transfer.sigv4 = base::Format("aws:amz:%s:%s", signing.region, signing.service);
    curl_easy_setopt(easy, CURLOPT_AWS_SIGV4, transfer.sigv4.c_str());
    curl_easy_setopt(easy, CURLOPT_USERNAME, signing.access_key_id.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, signing.secret_access_key.c_str());
  }

  // The response, or why there was none.
  HttpOutcome collect(CURLcode code, Transfer& transfer) {
    CURL* easy = easy_.get();
    // The handle keeps pointers to this call's buffers until reset.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) {
      if (transfer.exchange.too_large) {
        return failure(base::Format("the response is larger than %d bytes", kMaxBody));
      }
      return failure(transfer.error_text[0] != '\0' ? transfer.error_text
                                                    : curl_easy_strerror(code),
                     transient(code));
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.exchange.response.status);
    transfer.exchange.response.headers = responseHeaders(easy);
    return std::move(transfer.exchange.response);
  }

  static bool append(List& list, const std::string& header) {
    curl_slist* longer = curl_slist_append(list.get(), header.c_str());
    if (longer == nullptr) return false;
    if (!list) list.reset(longer);  // later appends keep the same head
    return true;
  }

  struct Proxies {
    Proxy https;
    Proxy http;
  };
  static inline const Proxy kNoProxy;
  const HttpSettings settings_;
  // Read at the first request, once libcurl's allocator is set.
  std::optional<Proxies> proxies_;
  Easy easy_;
};

}  // namespace

HttpSettings HttpSettingsFrom(const Environment& environment,
                              const std::function<bool(const std::string&)>& exists) {
  HttpSettings settings;
  settings.https_proxy = firstOf(environment, {"HTTPS_PROXY", "https_proxy"});
  settings.http_proxy = firstOf(environment, {"HTTP_PROXY", "http_proxy"});
  settings.no_proxy = firstOf(environment, {"NO_PROXY", "no_proxy"});
  if (auto bundle = environment.Get("AWS_CA_BUNDLE")) {
    settings.ca_bundle = environment.ExpandHome(*bundle).value_or(*bundle);
  } else if (!exists(kDefaultBundle)) {
    for (const char* other : kOtherBundles) {
      if (exists(other)) {
        settings.ca_bundle = other;
        break;
      }
    }
  }
  return settings;
}

base::Error OpenCaBundle(HttpSettings& settings) {
  if (settings.ca_bundle.empty()) return {};
  auto file = OpenRegularFile(settings.ca_bundle);
  if (!file) return base::Error(base::Format("CA bundle: %v", file.error()));
  if (!file->valid()) return {};
  settings.ca_bundle = base::Format("/proc/self/fd/%d", file->get());
  settings.ca_bundle_file = std::move(*file);
  return {};
}

std::unique_ptr<HttpClient> NewCurlHttpClient(HttpSettings settings) {
  return std::make_unique<CurlHttpClient>(std::move(settings));
}

}  // namespace aws
