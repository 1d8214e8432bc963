/*
 * Creates a uniquely named directory under the system temporary directory, aborting the test
 * binary if it cannot, and removes it with everything inside on destruction; Path and Write name
 * and fill files beneath it.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pktgrab-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << " failed";
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(const std::string& name) const {
  // An empty name gives the directory itself.
  return name.empty() ? path_.string() : (path_ / name).string();
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = path_ / name;
  // Makes intermediate directories, so a name like "a/b.txt" works.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

}  // namespace test_support
