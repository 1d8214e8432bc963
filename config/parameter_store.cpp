#include "config/parameter_store.h"

#include <cassert>
#include <set>

#include "base/format.h"
#include "base/strings.h"

namespace config {
namespace {

// Each piece of the list is a path that ends in "/", so that the rest of a
// parameter's name is an option name.
std::vector<std::string> prefixPaths(std::string_view prefixes) {
  std::vector<std::string> paths = base::SplitAtCommas(prefixes);
  for (std::string& path : paths) {
    if (path.empty() || path.back() != '/') path.push_back('/');
  }
  return paths;
}

// What a run has read so far, against the limits of a whole run: an
// endpoint that hands out fresh pages of made-up parameters must not fill
// memory or keep the start going.
class ReadBudget {
 public:
  base::Error Take(const std::string& path, const ParametersPage& page) {
    parameters_ += page.Parameters.size();
    bytes_ += page.NextToken.value_or("").size();
    for (const auto& parameter : page.Parameters) {
      if (!parameter) continue;
      bytes_ += parameter->Name.value_or("").size() + parameter->Value.value_or("").size();
    }
    if (parameters_ > kMaxParametersRead) {
      return base::Error(base::Format("GetParametersByPath %s: more than %d parameters in all",
                                      path, kMaxParametersRead));
    }
    if (bytes_ > kMaxBytesRead) {
      return base::Error(
          base::Format("GetParametersByPath %s: more than %d bytes in all", path, kMaxBytesRead));
    }
    return {};
  }

 private:
  std::size_t parameters_ = 0;
  std::size_t bytes_ = 0;
};

void addPage(const std::string& path, const ParametersPage& page, StoredValues& values) {
  for (const auto& parameter : page.Parameters) {
    if (!parameter) continue;
    const std::string name = parameter->Name.value_or("");
    if (name.size() <= path.size()) continue;
    std::string key = name.starts_with(path) ? name.substr(path.size()) : name;
    // try_emplace keeps the first value of a key: earlier prefixes win.
    if (values.table.try_emplace(key, parameter->Value.value_or("")).second) {
      values.names.emplace(std::move(key), name);
    }
  }
}

// Every page under one path, into values.
base::Error readPath(ParameterStoreClient& client, const std::string& path, ReadBudget& budget,
                     StoredValues& values) {
  GetParametersByPathRequest request{.Path = path, .WithDecryption = true, .NextToken = {}};
  std::set<std::string, std::less<>> tokens;  // those followed under this path
  for (int pages = 0;; ++pages) {
    if (pages == kMaxParameterPages) {
      return base::Error(
          base::Format("GetParametersByPath %s: more than %d pages", path, kMaxParameterPages));
    }
    auto page = client.GetParametersByPath(request);
    if (!page) return std::move(page.error());
    if (!*page) return base::Error("unexpected EOF");
    if (auto error = budget.Take(path, **page)) return error;
    addPage(path, **page, values);
    // The token just sent, given back, ends the pages; an earlier one
    // would send them round for ever.
    const std::string token = (*page)->NextToken.value_or("");
    if (token.empty() || token == request.NextToken.value_or("")) return {};
    if (!tokens.insert(token).second) {
      return base::Error(
          base::Format("GetParametersByPath %s: page %d gives a page token of an earlier page",
                       path, pages + 1));
    }
    request.NextToken = token;
  }
}

}  // namespace

base::Result<StoredValues> readParameterStore(ParameterStoreClient* client,
                                              std::string_view prefixes) {
  StoredValues values;
  if (prefixes.empty()) return values;
  assert(client != nullptr && "the prefixes are read through a client");
  ReadBudget budget;
  for (const std::string& path : prefixPaths(prefixes)) {
    if (auto error = readPath(*client, path, budget, values))
      return base::Failure(std::move(error));
  }
  return values;
}

}  // namespace config
