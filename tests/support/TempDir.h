// A fresh temporary folder for one test, removed with everything in it when
// the test ends. ProfileDir also makes it the USERPROFILE folder for the test.
#ifndef QALNET_TEST_TEMP_DIR_H
#define QALNET_TEST_TEMP_DIR_H

#include <string>
#include <vector>

namespace qalnet_test {

class TempDir {
 public:
  // Its name ends in `nameEnd` (bytes, on POSIX systems not necessarily
  // UTF-8).
  explicit TempDir(const std::string& nameEnd = std::string());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return _path; }
  // PATH/name, with the platform layer's separator.
  std::string File(const std::string& name) const;
  // The names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string _path;
};

// A TempDir that is USERPROFILE while it lives; the old value comes back.
class ProfileDir : public TempDir {
 public:
  explicit ProfileDir(const std::string& nameEnd = std::string());
  ~ProfileDir();

 private:
  bool _hadValue;
  std::string _oldValue;
};

// Whole content of a file; "" when it cannot be read.
std::string ReadFileText(const std::string& path);
bool FileExists(const std::string& path);
// Writes `content` to `path`, replacing it; false on failure.
bool WriteFileText(const std::string& path, const std::string& content);

}  // namespace qalnet_test

#endif  // QALNET_TEST_TEMP_DIR_H
