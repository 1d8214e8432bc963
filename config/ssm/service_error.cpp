/*
 * Turns a failed HTTP call into one line of error text that reveals no secrets. ParseServiceError
 * takes the error code, message and request id from the response headers first, and then from a
 * JSON or XML body. CallError builds the text from either a transport failure or that parsed
 * answer. Redact runs twice in CallError: once on the message before it is cut to length, and once
 * on the finished text.
 */
#include "config/ssm/service_error.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "config/ssm/xml.h"

namespace ssm {
namespace {

// Redact skips any secret shorter than this, including an empty one.
constexpr std::size_t kMinSecretSize = 8;
// A service message is a sentence or two; anything longer is not one.
constexpr std::size_t kMaxMessage = 512;

// "com.amazonaws.ssm#AccessDeniedException" and the header form
// "AccessDeniedException:http://internal.amazon.com/..." both name
// AccessDeniedException.
std::string bareCode(std::string_view code) {
  // The last '#' counts and then the first ':', so "a#b#C:x" gives "C".
  if (const std::size_t hash = code.rfind('#'); hash != std::string_view::npos) {
    code.remove_prefix(hash + 1);
  }
  if (const std::size_t colon = code.find(':'); colon != std::string_view::npos) {
    code = code.substr(0, colon);
  }
  return std::string(code);
}

// The first listed name that holds a string wins; a field that is present but not a string is
// passed over. The result is empty when no name matches.
std::string stringField(const nlohmann::json& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto found = object.find(name);
    if (found != object.end() && found->is_string()) return found->get<std::string>();
  }
  return {};
}

// Only newline, carriage return and tab are replaced, so a code or message cannot break the error
// onto several lines.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

// Cut only after redaction: a secret that straddles the cut would lose the
// tail that lets Redact find it, and its head would show.
std::string shortened(std::string text) {
  // A 600-byte message becomes its first 512 bytes plus "...", 515 bytes in all.
  if (text.size() > kMaxMessage) text = text.substr(0, kMaxMessage) + "...";
  return text;
}

}  // namespace

ServiceError ParseServiceError(const HttpResponse& response) {
  ServiceError error;
  // The first of the two header names that is present wins.
  for (const char* header : {"x-amzn-requestid", "x-amz-request-id"}) {
    if (const auto found = response.headers.find(header); found != response.headers.end()) {
      error.request_id = found->second;
      break;
    }
  }
  // A code from the header is kept; the body fills the code only when this left it empty.
  if (const auto found = response.headers.find("x-amzn-errortype");
      found != response.headers.end()) {
    error.code = bareCode(found->second);
  }
  // Parsing without exceptions: a body that is not JSON is simply not.
  const auto json = nlohmann::json::parse(response.body, nullptr, false);
  if (json.is_object()) {
    if (error.code.empty()) error.code = bareCode(stringField(json, {"__type", "code", "Code"}));
    error.message = stringField(json, {"message", "Message", "errorMessage"});
  } else {
    // Any body that is not a JSON object, including an empty one, is searched as XML. Its
    // RequestId is used only when no header gave one.
    if (error.code.empty()) error.code = XmlElementText(response.body, "Code").value_or("");
    error.message = XmlElementText(response.body, "Message").value_or("");
    if (error.request_id.empty()) {
      error.request_id = XmlElementText(response.body, "RequestId").value_or("");
    }
  }
  error.code = oneLine(error.code);
  error.message = oneLine(error.message);
  return error;
}

std::string Redact(std::string text, std::span<const std::string> secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < kMinSecretSize) continue;
    static constexpr std::string_view kMark = "[redacted]";
    // The next search starts just past the inserted mark. Secrets are applied in list order, so
    // each later secret is searched for in text that earlier ones already redacted.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMark.size())) {
      text.replace(at, secret.size(), kMark);
    }
  }
  return text;
}

base::Error CallError(std::string_view call, std::string_view url, const HttpOutcome& outcome,
                      int attempts, std::span<const std::string> secrets) {
  std::string text = base::Format("%s at %s: ", call, url);
  // A transport failure has no response to parse, so its message is used as it stands.
  if (outcome.error) {
    text += outcome.error.message();
  } else {
    const ServiceError error = ParseServiceError(outcome.response);
    text += base::Format("HTTP %d", outcome.response.status);
    if (!error.code.empty()) text += " " + error.code;
    if (!error.message.empty()) text += ": " + shortened(Redact(error.message, secrets));
    if (!error.request_id.empty()) text += base::Format(" (request id %s)", error.request_id);
  }
  // The attempt count is shown only when the call was retried.
  if (attempts > 1) text += base::Format(" (%d attempts)", attempts);
  // The second redaction also covers the url, the code, the request id and any transport message.
  return base::Error(Redact(std::move(text), secrets));
}

}  // namespace ssm
