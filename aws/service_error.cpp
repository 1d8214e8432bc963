#include "aws/service_error.h"

#include "aws/json.h"
#include "aws/xml.h"
#include "base/format.h"

namespace aws {
namespace {

constexpr std::size_t kMinSecretSize = 8;
// A service message is a sentence or two; anything longer is not one.
constexpr std::size_t kMaxMessage = 512;

// "com.amazonaws.ssm#AccessDeniedException" and the header form
// "AccessDeniedException:http://internal.amazon.com/..." both name
// AccessDeniedException.
std::string bareCode(std::string_view code) {
  if (const std::size_t hash = code.rfind('#'); hash != std::string_view::npos) {
    code.remove_prefix(hash + 1);
  }
  if (const std::size_t colon = code.find(':'); colon != std::string_view::npos) {
    code = code.substr(0, colon);
  }
  return std::string(code);
}

// An element of an XML error body. A body that is not well-formed XML
// still names its error to the user, by a search of its bytes.
std::string xmlElement(std::string_view body, std::string_view name) {
  const auto text = XmlElementText(body, {name});
  if (!text) return ScanElementText(body, name).value_or("");
  return text->value_or("");
}

// Cut only after redaction: a secret that straddles the cut would lose the
// tail that lets Redact find it, and its head would show.
std::string shortened(std::string text) {
  if (text.size() > kMaxMessage) text = text.substr(0, kMaxMessage) + "...";
  return text;
}

}  // namespace

ServiceError ParseServiceError(const HttpResponse& response) {
  ServiceError error;
  for (const char* header : {"x-amzn-requestid", "x-amz-request-id"}) {
    if (const auto found = response.headers.find(header); found != response.headers.end()) {
      error.request_id = found->second;
      break;
    }
  }
  if (const auto found = response.headers.find("x-amzn-errortype");
      found != response.headers.end()) {
    error.code = bareCode(found->second);
  }
  // A body that is not JSON, or nests too deep to be an error's, is simply
  // not JSON.
  const auto json = ParseJsonAnswer(response.body);
  if (json && json->is_object()) {
    if (error.code.empty()) error.code = bareCode(JsonString(*json, {"__type", "code", "Code"}));
    error.message = JsonString(*json, {"message", "Message", "errorMessage"});
  } else {
    if (error.code.empty()) error.code = xmlElement(response.body, "Code");
    error.message = xmlElement(response.body, "Message");
    if (error.request_id.empty()) error.request_id = xmlElement(response.body, "RequestId");
  }
  error.code = OneLine(error.code);
  error.message = OneLine(error.message);
  error.request_id = OneLine(error.request_id);
  return error;
}

// One pass per secret that copies the text once: replacing in place would
// move the rest of the text for every copy of the secret in it.
std::string Redact(std::string text, std::span<const std::string> secrets) {
  static constexpr std::string_view kMark = "[redacted]";
  for (const std::string& secret : secrets) {
    if (secret.size() < kMinSecretSize || text.find(secret) == std::string::npos) continue;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, from)) {
      out.append(text, from, at - from);
      out += kMark;
      from = at + secret.size();
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

base::Error CallError(std::string_view call, std::string_view url, const HttpOutcome& outcome,
                      int attempts, std::span<const std::string> secrets) {
  std::string text = base::Format("%s at %s: ", call, url);
  if (!outcome) {
    text += OneLine(outcome.error().error.message());
  } else {
    const ServiceError error = ParseServiceError(*outcome);
    text += base::Format("HTTP %d", outcome->status);
    if (!error.code.empty()) text += " " + error.code;
    if (!error.message.empty()) text += ": " + shortened(Redact(error.message, secrets));
    if (!error.request_id.empty()) text += base::Format(" (request id %s)", error.request_id);
  }
  if (attempts > 1) text += base::Format(" (%d attempts)", attempts);
  return base::Error(Redact(std::move(text), secrets));
}

}  // namespace aws
