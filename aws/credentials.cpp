#include "aws/credentials.h"

#include <vector>

#include "aws/credentials/lookup.h"

namespace aws {
namespace {

using sources::Lookup;
using sources::NoCredentials;

// Where a row stands against a profile chosen by name (AWS_PROFILE).
enum class When { kAlways, kProfileChosen, kProfileNotChosen };

struct Row {
  sources::Source lookup;
  When when;
};

// The chain, in the order the sources are asked. The environment's web
// identity comes before the shared files, so that a stray credentials file
// in a container does not win over the identity the platform gives it; a
// profile chosen by name comes first.
constexpr Row kChain[] = {
    {sources::EnvironmentKeys, When::kAlways},
    {sources::SharedProfile, When::kProfileChosen},
    {sources::EnvironmentWebIdentity, When::kAlways},
    {sources::SharedProfile, When::kProfileNotChosen},
    {sources::ContainerEndpoint, When::kAlways},
    {sources::InstanceMetadata, When::kAlways},
};

}  // namespace

Signing Credentials::For(std::string_view region, std::string_view service) const {
  return Signing{std::string(region), std::string(service), access_key_id, secret_access_key,
                 session_token};
}

base::Result<Credentials> ResolveCredentials(const CredentialsContext& context) {
  const When skipped =
      context.shared.profile_chosen ? When::kProfileNotChosen : When::kProfileChosen;
  std::vector<std::string> absent;
  for (const Row& row : kChain) {
    if (row.when == skipped) continue;
    Lookup lookup = row.lookup(context);
    if (!lookup) return base::Failure(std::move(lookup.error()));
    if (auto* found = std::get_if<Credentials>(&*lookup)) return std::move(*found);
    absent.push_back(std::move(std::get<NoCredentials>(*lookup).why));
  }
  std::string text = "no AWS credentials found:";
  for (std::size_t i = 0; i < absent.size(); ++i) text += (i == 0 ? " " : "; ") + absent[i];
  return base::Failure(std::move(text));
}

}  // namespace aws
