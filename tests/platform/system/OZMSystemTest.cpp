// System services: environment, paths, line reading, checks, atomic file
// writes and error reporting.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ByteNames.h"
#include "OZMSystem.h"
#include "OZMUnicodeString.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETSystemUtils.h"

namespace {

using qalnet_test::ByteFolderNames;
using qalnet_test::kNamesAreBytes;
using qalnet_test::TempDir;
using qalnet_test::TraceCapture;

// Sets (or, for null, unsets) an environment variable while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : _name(name) {
    const char* old = std::getenv(name);
    _had = old != nullptr;
    if (_had) _old = old;
    qalnet_test::SetEnvironment(name, value);
  }
  ~ScopedEnv() { qalnet_test::SetEnvironment(_name.c_str(), _had ? _old.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string _name;
  bool _had;
  std::string _old;
};

//===-- Environment and paths ----------------------------------------------===//

TEST(OZMSystemTest, GetEnvFallsBackToHomeForTheProfile) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv profile("USERPROFILE", nullptr);
    EXPECT_STREQ("/home/someone", OZMGetEnv("USERPROFILE"));
  }
  {
    ScopedEnv profile("USERPROFILE", "/profiles/other");
    EXPECT_STREQ("/profiles/other", OZMGetEnv("USERPROFILE"));
  }
  ScopedEnv unset("OZM_TEST_SURELY_UNSET", nullptr);
  EXPECT_STREQ("", OZMGetEnv("OZM_TEST_SURELY_UNSET"));
  EXPECT_STREQ("", OZMGetEnv(nullptr));
  ScopedEnv noHome("HOME", nullptr);
  ScopedEnv noProfile("USERPROFILE", nullptr);
  EXPECT_STREQ("", OZMGetEnv("USERPROFILE"));
}

TEST(OZMSystemTest, MakePathJoinsWithOneSeparator) {
  // "|" stands for the system's separator: "/" here, "\\" on Windows.
  struct Case {
    std::string folder;
    std::string name;
    std::string expected;
  } cases[] = {
    {"/home/u", "tarvex.port", "/home/u|tarvex.port"},
    {"/home/u/", "tarvex.port", "/home/u/tarvex.port"},
    {"/", "f", "/f"},
    {"rel", "f", "rel|f"},
    {"", "tarvex.port", ""},
    {"/home/u", "", ""},
#if defined(_WIN32)
    {"C:\\Users\\u", "f", "C:\\Users\\u\\f"},
    {"C:\\Users\\u\\", "f", "C:\\Users\\u\\f"},
#endif
  };
  for (Case& c : cases) {
    for (char& ch : c.expected)
      if (ch == '|') ch = qalnet_test::kPathSeparator;
    SCOPED_TRACE(c.folder + " + " + c.name);
    const OZMUnicodeString folder(c.folder.c_str());
    const OZMUnicodeString name(c.name.c_str());
    OZMUnicodeString* path = nullptr;
    EXPECT_HR(S_OK, OZMMakePath(&folder, &name, &path));
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(c.expected, path->GetUTF8());
    delete path;
  }
  const OZMUnicodeString folder("/a");
  EXPECT_HR(E_POINTER, OZMMakePath(&folder, &folder, nullptr));
}

//===-- Reading lines ------------------------------------------------------===//

TEST(OZMSystemTest, FGetsReadsLikeFgets) {
  struct Case {
    const char* label;
    std::string content;
    int limit;
    std::vector<std::string> reads;  // then -1
  } cases[] = {
      {"line ends kept", "ab\ncd", 10, {"ab\n", "cd"}},
      {"limit 10 gives at most 9 bytes", "0123456789abc\n", 10, {"012345678", "9abc\n"}},
      {"empty lines", "\n\n", 2, {"\n", "\n"}},
      {"empty file", "", 10, {}},
      {"bytes kept as they are", std::string("a\0b\xFF\n", 5), 16, {std::string("a\0b\xFF\n", 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string file = dir.File("lines.txt");
    ASSERT_TRUE(qalnet_test::WriteFileText(file, c.content));
    std::uint32_t fd = 0;
    ASSERT_HR(S_OK, OZMFOpen(OZMUnicodeString(file.c_str()), "r", &fd));
    char buffer[32];
    for (const std::string& expected : c.reads) {
      std::memset(buffer, 'Z', sizeof buffer);
      const int got = OZMFGets(buffer, c.limit, fd);
      ASSERT_EQ(static_cast<int>(expected.size()), got);
      EXPECT_EQ(expected, std::string(buffer, static_cast<std::size_t>(got)));
      EXPECT_EQ('\0', buffer[got]);
    }
    EXPECT_EQ(-1, OZMFGets(buffer, c.limit, fd));
    EXPECT_HR(S_OK, OZMFClose(fd));
  }
}

TEST(OZMSystemTest, FileCallsRejectBadArguments) {
  TempDir dir;
  const std::string file = dir.File("f.txt");
  ASSERT_TRUE(qalnet_test::WriteFileText(file, "abc\n"));
  const OZMUnicodeString path(file.c_str());
  std::uint32_t fd = 0;
  EXPECT_HR(E_INVALIDARG, OZMFOpen(path, "w", &fd));
  EXPECT_HR(E_INVALIDARG, OZMFOpen(path, nullptr, &fd));
  EXPECT_HR(E_INVALIDARG, OZMFOpen(path, "r", nullptr));
  EXPECT_HR(E_FAIL, OZMFOpen(OZMUnicodeString(dir.File("missing").c_str()), "r", &fd));

  ASSERT_HR(S_OK, OZMFOpen(path, "rb", &fd));
  EXPECT_FALSE(qalnet_test::IsInheritable(fd));
  char buffer[8];
  EXPECT_EQ(-1, OZMFGets(buffer, 1, fd));
  EXPECT_EQ(-1, OZMFGets(nullptr, 8, fd));
  EXPECT_HR(S_OK, OZMFClose(fd));
  EXPECT_EQ(-1, OZMFGets(buffer, 8, fd));
  EXPECT_HR(E_FAIL, OZMFClose(fd));
}

// Only regular files open: a FIFO would block the open until a writer came,
// and a device such as /dev/zero never ends.
TEST(OZMSystemTest, FileOpenRefusesWhatIsNotARegularFile) {
  TempDir dir;
  std::vector<std::string> paths = {dir.Path()};
#if defined(_WIN32)
  paths.push_back("NUL");
#else
  paths.push_back("/dev/zero");
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  paths.push_back(fifo);
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::uint32_t fd = 0;
    EXPECT_HR(E_FAIL, OZMFOpen(OZMUnicodeString(path.c_str()), "r", &fd));
  }
}

//===-- Checks -------------------------------------------------------------===//

TEST(OZMSystemTest, CheckFailureIsReportedAndCounted) {
  const int before = OZMSysCheckFailureCount();
  TraceCapture capture("OZMSysCheck");
  EXPECT_EQ(
      0, OZMSysCheckFailure("ExpressionCheck:x == y", nullptr, nullptr, nullptr, "Unit.cpp", 42));
  EXPECT_EQ(before + 1, OZMSysCheckFailureCount());
  EXPECT_EQ("ExpressionCheck:x == y", OZMSysCheckLastFailure());
  EXPECT_EQ(std::vector<std::string>{"check failed: ExpressionCheck:x == y (Unit.cpp:42)"},
            capture.Lines());
}

//===-- Writing and removing files -----------------------------------------===//

TEST(ZURQALNETSystemUtilsTest, WriteToFileReplacesTheWholeContent) {
  TempDir dir;
  const std::string file = dir.File("tarvex.port");
  ASSERT_TRUE(qalnet_test::WriteFileText(file, "a much longer earlier content\n"));
  const OZMUnicodeString path(file.c_str());
  const std::string content = "4711 gr\xC3\xBC\xC3\x9F";  // no line end added
  ASSERT_HR(S_OK, ZURQALNETSystemUtils::WriteToFile(path, OZMUnicodeString(content.c_str())));
  EXPECT_EQ(content, qalnet_test::ReadFileText(file));
  EXPECT_EQ(std::vector<std::string>{"tarvex.port"}, dir.Entries());  // no temporary left
#if !defined(_WIN32)  // Windows files have no mode bits: the folder's access rules apply
  struct stat info;
  ASSERT_EQ(0, stat(file.c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 0777u);
#endif

  ASSERT_HR(S_OK, ZURQALNETSystemUtils::WriteToFile(path, OZMUnicodeString("")));
  EXPECT_EQ("", qalnet_test::ReadFileText(file));
  EXPECT_TRUE(qalnet_test::FileExists(file));
}

TEST(ZURQALNETSystemUtilsTest, WriteToFileFailsWithoutLeavingFiles) {
  TempDir dir;
  EXPECT_HR(E_FAIL, ZURQALNETSystemUtils::WriteToFile(OZMUnicodeString(""), "x"));
  EXPECT_HR(E_FAIL, ZURQALNETSystemUtils::WriteToFile(dir.File("missing/f").c_str(), "x"));
  EXPECT_TRUE(dir.Entries().empty());  // the folder is not created

  // The temporary file is made, but it cannot replace a folder: it must go.
  ASSERT_TRUE(qalnet_test::MakeDirectory(dir.File("target")));
  EXPECT_HR(E_FAIL, ZURQALNETSystemUtils::WriteToFile(dir.File("target").c_str(), "x"));
  EXPECT_EQ(std::vector<std::string>{"target"}, dir.Entries());
}

TEST(ZURQALNETSystemUtilsTest, WriteToFileFailsInReadOnlyFolder) {
  TempDir dir;
  const std::string locked = dir.File("locked");
  if (!qalnet_test::MakeUnwritableDirectory(locked))
    GTEST_SKIP() << "this process writes into read-only folders (root does)";
  const std::string file = locked + qalnet_test::kPathSeparator + "f";
  EXPECT_HR(E_FAIL, ZURQALNETSystemUtils::WriteToFile(file.c_str(), "x"));
  EXPECT_FALSE(qalnet_test::FileExists(file));
}

// Two files as one change: when the second cannot be put in place (a folder
// stands there), the first is put back as it was, or removed again when it
// was not there; no temporary file stays either way.
TEST(ZURQALNETSystemUtilsTest, WriteFilesTogetherPutsBackWhatAFailureReplaced) {
  for (const bool firstExisted : {true, false}) {
    SCOPED_TRACE(firstExisted ? "first file there before" : "first file new");
    TempDir dir;
    const std::string first = dir.File("tarvex.port");
    const std::string second = dir.File("tarvex.processid");
    if (firstExisted) {
      ASSERT_TRUE(qalnet_test::WriteFileText(first, "4711"));
    }
    ASSERT_TRUE(qalnet_test::MakeDirectory(second));
    const ZURQALNETFileText files[] = {{first.c_str(), "2000"}, {second.c_str(), "99"}};
    std::size_t failed = 7;
    EXPECT_HR(E_FAIL, ZURQALNETSystemUtils::WriteFilesTogether(files, 2, &failed));
    EXPECT_EQ(1u, failed);
    if (firstExisted) {
      EXPECT_EQ("4711", qalnet_test::ReadFileText(first));
      EXPECT_EQ((std::vector<std::string>{"tarvex.port", "tarvex.processid"}), dir.Entries());
    } else {
      EXPECT_EQ(std::vector<std::string>{"tarvex.processid"}, dir.Entries());
    }
  }
  // And when both can go, both do, with an empty path skipped.
  TempDir dir;
  const ZURQALNETFileText files[] = {
      {dir.File("a").c_str(), "1"}, {"", "x"}, {dir.File("b").c_str(), "2"}};
  ASSERT_HR(S_OK, ZURQALNETSystemUtils::WriteFilesTogether(files, 3, nullptr));
  EXPECT_EQ("1", qalnet_test::ReadFileText(dir.File("a")));
  EXPECT_EQ("2", qalnet_test::ReadFileText(dir.File("b")));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), dir.Entries());
}

// A writer killed between its temporary file and the rename leaves the
// temporary file: the next write of that file removes it once its writer
// (the process ID in its name) is gone. A live writer's, and every name that
// is not a temporary file of that target, stay.
TEST(ZURQALNETSystemUtilsTest, WriteRemovesTheStaleTemporaryFilesOfItsTarget) {
  TempDir dir;
  const std::string target = dir.File("tarvex.port");
  const std::string gone = "999999996";  // above any process ID the system hands out
  const std::string live = std::to_string(qalnet_test::ProcessId());
  const std::vector<std::string> kept = {
      "other.port.tmp." + gone + ".0",    // another target's
      "tarvex.port.tmp." + gone,          // not a name this layer makes
      "tarvex.port.tmp." + gone + ".x",   //
      "tarvex.port.tmp." + live + ".3",   // its writer runs
      "tarvex.portx.tmp." + gone + ".0",  //
  };
  const std::vector<std::string> stale = {"tarvex.port.tmp." + gone + ".0",
                                          "tarvex.port.tmp." + gone + ".12"};
  for (const std::vector<std::string>* names : {&kept, &stale}) {
    for (const std::string& name : *names)
      ASSERT_TRUE(qalnet_test::WriteFileText(dir.File(name), "1"));
  }
  ASSERT_HR(S_OK, ZURQALNETSystemUtils::WriteToFile(target.c_str(), "2000"));
  std::vector<std::string> expected = kept;
  expected.push_back("tarvex.port");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, dir.Entries());
}

TEST(ZURQALNETSystemUtilsTest, RemoveFile) {
  TempDir dir;
  const std::string file = dir.File("tarvex.processid");
  ASSERT_TRUE(qalnet_test::WriteFileText(file, "1"));
  EXPECT_HR(S_OK, ZURQALNETSystemUtils::RemoveFile(file.c_str()));
  EXPECT_FALSE(qalnet_test::FileExists(file));
  EXPECT_HR(E_FAIL, ZURQALNETSystemUtils::RemoveFile(file.c_str()));
  EXPECT_HR(E_FAIL, ZURQALNETSystemUtils::RemoveFile(""));
}

TEST(ZURQALNETSystemUtilsTest, LogLastErrorDescribesTheFailedWrite) {
  TempDir dir;
  TraceCapture capture("OZMSystem");
  ASSERT_HR(E_FAIL, ZURQALNETSystemUtils::WriteToFile(dir.File("missing/f").c_str(), "x"));
  ZURQALNETSystemUtils::LogOZMGetLastError(E_FAIL);
  const std::string expected =
      "HRESULT 0x80004005: " + qalnet_test::SystemErrorText(qalnet_test::kErrorNoSuchFolder);
  EXPECT_EQ(expected, ZURQALNETSystemUtils::GetLastLoggedError());
  EXPECT_EQ(std::vector<std::string>{expected}, capture.Lines());
}

TEST(ZURQALNETSystemUtilsTest, GetPIDIsThisProcess) {
  EXPECT_EQ(qalnet_test::ProcessId(), ZURQALNETSystemUtils::GetPID());
}

// A holder that keeps a folder's lock for ever (any process that may read
// the folder can) delays the next taker by a bounded wait only: it then goes
// on without the lock.
TEST(ZURQALNETFolderLockTest, AHolderThatNeverLetsGoCostsABoundedWait) {
  TempDir folder;
  const OZMUnicodeString file(folder.File("tarvex.port").c_str());
  ZURQALNETFolderLock held(file);
  ASSERT_TRUE(held.IsHeld());
  bool taken = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { taken = ZURQALNETFolderLock(file).IsHeld(); });
  other.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(taken);
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_LT(waited, std::chrono::seconds(30));
}

//===-- Names that are bytes, not UTF-8 ---------------------------------===//

// A folder whose name is not UTF-8, given by the environment: every file
// call of the layer reaches it byte for byte. The stale temporary file of a
// writer that is gone goes, the lock is held there, both files are written,
// read and removed, and nothing else is left.
TEST(ZURQALNETSystemUtilsTest, FilesOfAFolderWhoseNameIsNotUTF8) {
  if (!kNamesAreBytes) GTEST_SKIP() << "Windows names are UTF-16";
  for (const std::string& name : ByteFolderNames()) {
    SCOPED_TRACE(OZMUnicodeString(name.c_str()).GetUTF8());
    TempDir dir(name);
    const std::string stale = "tarvex.port.tmp.999999996.0";
    ASSERT_TRUE(qalnet_test::WriteFileText(dir.File(stale), "1"));
    ScopedEnv profile("USERPROFILE", dir.Path().c_str());
    const OZMUnicodeString folder(OZMGetEnv("USERPROFILE"));
    ASSERT_EQ(dir.Path(), folder.GetSystemName());

    ZURQALNETFileText files[2];
    const char* const names[2] = {"tarvex.port", "tarvex.processid"};
    for (int i = 0; i < 2; ++i) {
      const OZMUnicodeString fileName(names[i]);
      OZMUnicodeString* path = nullptr;
      ASSERT_HR(S_OK, OZMMakePath(&folder, &fileName, &path));
      files[i].path = *path;
      delete path;
      files[i].content.BuildFromNum(2000 + i, "%d");
    }
    {
      ZURQALNETFolderLock lock(files[1].path);
      EXPECT_TRUE(lock.IsHeld());
      ASSERT_HR(S_OK, ZURQALNETSystemUtils::WriteFilesTogether(files, 2, nullptr));
    }
    EXPECT_EQ((std::vector<std::string>{"tarvex.port", "tarvex.processid"}), dir.Entries());
    EXPECT_EQ("2001", qalnet_test::ReadFileText(dir.File("tarvex.processid")));

    std::uint32_t descriptor = 0;
    ASSERT_HR(S_OK, OZMFOpen(files[0].path, "r", &descriptor));
    char line[8] = {};
    EXPECT_EQ(4, OZMFGets(line, sizeof line, descriptor));
    EXPECT_STREQ("2000", line);
    OZMFClose(descriptor);

    for (const ZURQALNETFileText& file : files)
      EXPECT_HR(S_OK, ZURQALNETSystemUtils::RemoveFile(file.path));
    EXPECT_TRUE(dir.Entries().empty());
  }
}

// HOME stands in for an unset USERPROFILE with its bytes too.
TEST(OZMSystemTest, ProfileFromHomeKeepsItsBytes) {
  if (!kNamesAreBytes) GTEST_SKIP() << "Windows names are UTF-16";
  const std::string home = "/home/caf\xE9";
  ScopedEnv homeEnv("HOME", home.c_str());
  ScopedEnv profile("USERPROFILE", nullptr);
  EXPECT_EQ(home, OZMUnicodeString(OZMGetEnv("USERPROFILE")).GetSystemName());
}

}  // namespace
