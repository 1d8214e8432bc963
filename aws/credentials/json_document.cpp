// The JSON credentials document of credential_process and of the container
// and instance metadata endpoints.
#include "aws/credentials.h"
#include "aws/credentials/fields.h"
#include "aws/json.h"
#include "base/format.h"

namespace aws {

// Both shapes read AccessKeyId and SecretAccessKey. kProcess also demands an integer Version of 1
// and reads the token from SessionToken. The metadata shape reads it from Token and rejects any
// Code other than Success; an absent or empty Code passes.
base::Result<Credentials> ParseCredentialsJson(std::string_view json, JsonShape shape,
                                               std::string_view origin) {
  auto fail = [&](std::string_view what) {
    return base::Failure(base::Format("%s: %s", origin, what));
  };
  const auto parsed = ParseJsonAnswer(json);
  if (!parsed) return fail(base::Format("the answer is %v", parsed.error()));
  const nlohmann::json& document = *parsed;
  if (!document.is_object()) return fail("the answer is not a JSON object");
  if (shape == JsonShape::kProcess) {
    const auto version = document.find("Version");
    // Only a JSON integer equal to 1 passes, so a Version of 1.5 or "1" fails.
    if (version == document.end() || !version->is_number_integer() || *version != 1) {
      return fail("the answer needs \"Version\": 1");
    }
  } else if (const std::string code = JsonString(document, {"Code"});
             !code.empty() && code != "Success") {
    return fail(base::Format("the answer's Code is %q", code));
  }
  const char* token_name = shape == JsonShape::kProcess ? "SessionToken" : "Token";
  Credentials credentials;
  credentials.access_key_id = JsonString(document, {"AccessKeyId"});
  credentials.secret_access_key = JsonString(document, {"SecretAccessKey"});
  // A missing token leaves session_token empty, which is accepted; only the key id and the secret
  // are required below.
  credentials.session_token = JsonString(document, {token_name});
  credentials.source = std::string(origin);
  if (credentials.access_key_id.empty()) return fail("the answer has no AccessKeyId");
  if (credentials.secret_access_key.empty()) return fail("the answer has no SecretAccessKey");
  // Control characters are checked after the required fields, and the error names the JSON field,
  // never its value.
  if (auto unfit =
          sources::CheckFields(credentials, {"AccessKeyId", "SecretAccessKey", token_name})) {
    return fail(unfit.message());
  }
  return credentials;
}

}  // namespace aws
