// credential_process: a profile's helper command that prints its
// credentials as JSON.
#include "aws/credentials/lookup.h"
#include "aws/credentials/run_helper.h"
#include "base/format.h"

namespace aws::sources {

Lookup CredentialProcess(const std::string& command, const std::string& origin) {
  const auto output = RunHelper(command);
  if (!output) {
    return Failed(
        base::Error(base::Format("credential_process of %s: %v", origin, output.error())));
  }
  return From(ParseCredentialsJson(*output, JsonShape::kProcess,
                                   base::Format("credential_process of %s", origin)));
}

}  // namespace aws::sources
