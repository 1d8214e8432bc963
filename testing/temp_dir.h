// A fresh folder for one test, removed with everything in it when the test
// ends. Unit tests that read or write files take theirs from here.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  /// Makes the folder under the system's temporary directory; a test that
  /// cannot get one fails at once.
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  /// The folder, or name inside it.
  std::string Path(const std::string& name = "") const;

  /// Writes content to name inside the folder, making the folders on its
  /// way, and gives the file's path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
