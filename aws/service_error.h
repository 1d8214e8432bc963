// The failures of AWS calls as the user reads them: the service's error
// code and message out of a failed response (JSON or XML), and one error
// text per failed call that names the call and never shows a secret.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "aws/http.h"
#include "base/error.h"
#include "base/quote.h"

namespace aws {

struct ServiceError {
  std::string code;  // "ThrottlingException"; empty when the response names none
  std::string message;
  std::string request_id;
};

/// The error of a failed response: the x-amzn-errortype header, then a
/// JSON body's "__type" or "code" (without its "namespace#" prefix) and
/// "message", then an XML body's <Code> and <Message>. Each text is made
/// fit for one log line by OneLine.
ServiceError ParseServiceError(const HttpResponse& response);

/// Text from the network or from a credential helper is made fit for one
/// log line by base::OneLine.
using base::OneLine;

/// The text with every secret of 8 or more bytes replaced by "[redacted]";
/// shorter ones cannot be keys or tokens, and would mangle the text.
std::string Redact(std::string text, std::span<const std::string> secrets);

/// The error of a call that failed after the given number of attempts:
///   "<call> at <url>: HTTP 403 SignatureDoesNotMatch: <message> (request id <id>)"
///   "<call> at <url>: <transport failure>"
/// followed by " (N attempts)" when there was more than one, with the
/// secrets redacted from all of it. The outcome's body is never shown
/// beyond the service's code and message.
base::Error CallError(std::string_view call, std::string_view url, const HttpOutcome& outcome,
                      int attempts, std::span<const std::string> secrets);

}  // namespace aws
