/*
 * Gives each test a folder of its own under the system's temporary folder and clears it away
 * again, with helpers to read and write whole files. The constructor keeps the new folder's name
 * as UTF-8 text in _path, and PathOf turns such text back into a path for the filesystem calls.
 * ProfileDir builds on this by pointing USERPROFILE at the folder while it lives.
 */
#include "TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "TestSystem.h"

namespace qalnet_test {
namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8) {
  return fs::u8path(utf8);
}

// Removes `path` with everything in it; a test may have taken away the
// rights to do so, which come back first.
void RemoveTree(const fs::path& path) {
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::recursive_directory_iterator it(path, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    // The iterator enters a folder only on the next increment, so rights given back here come in
    // time for it.
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ignored);
}

}  // namespace

TempDir::TempDir(const std::string& nameEnd) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) throw std::runtime_error("no temporary folder");
  std::random_device seed;
  std::mt19937 random(seed());
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "qalnet-test-";
    // The array's size counts the closing null, so 37 - 1 = 36 keeps the index within 0 to 35.
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    name += nameEnd;
    const fs::path candidate = base / name;
    // For a folder that already exists this gives false, and the loop tries another name, so two
    // tests never share one.
    if (fs::create_directory(candidate, error)) {
      _path = candidate.u8string();
      return;
    }
  }
  throw std::runtime_error("no new temporary folder could be made");
}

TempDir::~TempDir() {
  RemoveTree(PathOf(_path));
}

std::string TempDir::File(const std::string& name) const {
  return _path + kPathSeparator + name;
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(PathOf(_path), error), end; !error && it != end;
       it.increment(error))
    names.push_back(it->path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

ProfileDir::ProfileDir(const std::string& nameEnd) : TempDir(nameEnd) {
  const char* old = std::getenv("USERPROFILE");
  _hadValue = old != nullptr;
  if (_hadValue) _oldValue = old;
  SetEnvironment("USERPROFILE", Path().c_str());
}

ProfileDir::~ProfileDir() {
  // This runs before the base destructor removes the folder. Null unsets the variable, which keeps
  // "was not set" apart from "was empty".
  SetEnvironment("USERPROFILE", _hadValue ? _oldValue.c_str() : nullptr);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(PathOf(path), error);
}

bool WriteFileText(const std::string& path, const std::string& content) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << content;
  return static_cast<bool>(out);
}

}  // namespace qalnet_test
