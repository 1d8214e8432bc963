#include "base/name_services.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

namespace base {
namespace {

// After pinning, protocol names still resolve from /etc/protocols, as the
// filter compiler needs for "ip proto \tcp".
TEST(NameServicesTest, ProtocolNamesResolveFromFilesAfterPinning) {
  PinNameServices();
  PinNameServices();  // idempotent
  protoent entry{};
  protoent* found = nullptr;
  char buffer[1024];
  ASSERT_EQ(getprotobyname_r("tcp", &entry, buffer, sizeof buffer, &found), 0);
  ASSERT_NE(found, nullptr) << "is /etc/protocols present?";
  EXPECT_EQ(found->p_proto, IPPROTO_TCP);
}

}  // namespace
}  // namespace base
