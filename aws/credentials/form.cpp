#include "aws/credentials/form.h"

#include <curl/curl.h>

#include <cassert>
#include <climits>
#include <cstring>  // explicit_bzero, a glibc function declared there
#include <new>

namespace aws::sources {

std::string FormEncode(std::string_view text) {
  // Form values are a role's name, a session name or a token: far from the
  // limit of libcurl's int length.
  assert(text.size() < INT_MAX && "a form value of 2 GiB");
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) throw std::bad_alloc();
  std::string out(escaped);
  // A token's escaped copy may come before libcurl's allocator wipes
  // freed blocks (it is set at the first request).
  explicit_bzero(escaped, out.size());
  curl_free(escaped);
  return out;
}

}  // namespace aws::sources
