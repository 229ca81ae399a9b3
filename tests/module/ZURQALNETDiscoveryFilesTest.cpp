// The discovery files on their own: the names and the folder rule, what a
// file holds for a host, publishing both, reading the port, and which files
// a closing or closed host may remove.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETDiscoveryFiles.h"

using qalnet_test::FileExists;
using qalnet_test::ProfileDir;
using qalnet_test::ReadFileText;
using qalnet_test::TempDir;
using qalnet_test::WriteFileText;
using Files = ZURQALNETDiscoveryFiles;
using Step = ZURQALNETFailureStep;

namespace {

std::string Text(const OZMUnicodeString& text) {
  return text.GetUTF8();
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder + qalnet_test::kPathSeparator + name;
}

// The folder is the one given or USERPROFILE's at the moment of asking; the
// process-ID file's name never follows the port file's.
TEST(ZURQALNETDiscoveryFilesTest, PathsFollowTheFolderRule) {
  ProfileDir profile;
  TempDir given;
  const std::string folder = given.Path();
  struct Case {
    std::string name;
    std::string folder;
    std::string portFile;
    std::string processIdFile;
  };
  const std::vector<Case> cases = {
      {"", "", Joined(profile.Path(), "tarvex.port"), Joined(profile.Path(), "tarvex.processid")},
      {"engine.port", "", Joined(profile.Path(), "engine.port"),
       Joined(profile.Path(), "tarvex.processid")},
      {"", folder, Joined(folder, "tarvex.port"), Joined(folder, "tarvex.processid")},
      {"engine.port", folder, Joined(folder, "engine.port"), Joined(folder, "tarvex.processid")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.folder);
    EXPECT_EQ(c.portFile, Text(Files::PortFilePath(c.name.c_str(), c.folder.c_str())));
    EXPECT_EQ(c.processIdFile, Text(Files::ProcessIdFilePath(c.folder.c_str())));
  }

  TempDir later;
  qalnet_test::SetEnvironment("USERPROFILE", later.Path().c_str());
  EXPECT_EQ(Joined(later.Path(), "tarvex.port"), Text(Files::PortFilePath("", "")));
  qalnet_test::SetEnvironment("USERPROFILE", "");
  EXPECT_EQ("", Text(Files::PortFilePath("", ""))) << "no folder, no path";
  EXPECT_EQ("", Text(Files::ProcessIdFilePath("")));
  EXPECT_EQ(Joined(folder, "tarvex.port"), Text(Files::PortFilePath("", folder.c_str())));
}

TEST(ZURQALNETDiscoveryFilesTest, WhatAFileHoldsForAHost) {
  TempDir folder;
  const std::string path = folder.File("file");
  struct Case {
    const char* content;
    Files::Holds holds;
  };
  const Case cases[] = {
      {"4321", Files::Holds::kThisNumber},     {"4321\n", Files::Holds::kSomethingElse},
      {"04321", Files::Holds::kSomethingElse}, {"43210", Files::Holds::kSomethingElse},
      {"432", Files::Holds::kSomethingElse},   {"", Files::Holds::kSomethingElse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(WriteFileText(path, c.content));
    EXPECT_EQ(c.holds, Files::WhatFileHolds(path.c_str(), 4321));
  }
  EXPECT_EQ(Files::Holds::kNothingReadable, Files::WhatFileHolds(folder.File("gone").c_str(), 1));
  EXPECT_EQ(Files::Holds::kNothingReadable, Files::WhatFileHolds("", 1));
}

// Both files or neither; a failure names the file and carries its error.
TEST(ZURQALNETDiscoveryFilesTest, PublishWritesBothOrNeither) {
  TempDir folder;
  const std::string port = folder.File("p.port");
  const std::string processId = folder.File("tarvex.processid");
  const std::string missing = Joined(folder.File("missing"), "f");

  ZURQALNETCause cause = Files::Publish(port.c_str(), 2000, processId.c_str(), 4321);
  EXPECT_FALSE(cause.Failed());
  EXPECT_EQ("2000", ReadFileText(port));
  EXPECT_EQ("4321", ReadFileText(processId));

  cause = Files::Publish(port.c_str(), 3000, missing.c_str(), 4321);
  EXPECT_EQ(Step::kProcessIdFile, cause.step);
  EXPECT_HR(E_FAIL, cause.result);
  EXPECT_EQ(qalnet_test::kErrorNoSuchFolder, cause.code);
  EXPECT_EQ("2000", ReadFileText(port)) << "the port file as it was";

  cause = Files::Publish(missing.c_str(), 3000, processId.c_str(), 99);
  EXPECT_EQ(Step::kPortFile, cause.step);
  EXPECT_EQ(qalnet_test::kErrorNoSuchFolder, cause.code);
  EXPECT_EQ("4321", ReadFileText(processId));
}

TEST(ZURQALNETDiscoveryFilesTest, ReadPortGivesTheNumberOrWhyNot) {
  TempDir folder;
  const std::string path = folder.File("tarvex.port");
  std::int32_t port = 7;
  ZURQALNETCause cause = Files::ReadPort(Joined(folder.File("missing"), "p").c_str(), port);
  EXPECT_EQ(Step::kPortFile, cause.step);
  EXPECT_TRUE(FAILED(cause.result));
  EXPECT_EQ(qalnet_test::kErrorNoSuchFolder, cause.code);

  ASSERT_TRUE(WriteFileText(path, "port"));
  cause = Files::ReadPort(path.c_str(), port);
  EXPECT_EQ(Step::kPortFile, cause.step);
  EXPECT_HR(E_FAIL, cause.result);
  EXPECT_EQ(0, cause.code) << "no system error behind it";
  EXPECT_EQ(7, port) << "unchanged on failure";

  ASSERT_TRUE(WriteFileText(path, "40123\n"));
  cause = Files::ReadPort(path.c_str(), port);
  EXPECT_FALSE(cause.Failed());
  EXPECT_HR(S_OK, cause.result);
  EXPECT_EQ(40123, port);
}

// A host removes a file only while it names the host. While it listens,
// its process-ID file goes only beside its own port file or none (beside
// another host's port file it is that host's); once it has let the port go,
// its port file goes only beside its own process-ID file or none (another
// host may have taken the port and written both).
TEST(ZURQALNETDiscoveryFilesTest, HostRemovesOnlyFilesThatNameIt) {
  using Port = ZURQALNETHostFiles::Port;
  struct Case {
    const char* portFile;  // null: none
    const char* processIdFile;
    Port state;
    bool portRemoved;
    bool processIdRemoved;
  };
  const Case cases[] = {
      {"2000", "4321", Port::kListening, true, true},
      {"2001", "4321", Port::kListening, false, false},
      {nullptr, "4321", Port::kListening, false, true},
      {"2000", "9999", Port::kListening, true, false},
      {"2000\n", "4321", Port::kListening, false, false},
      {"2000", nullptr, Port::kListening, true, false},
      {"2000", "4321", Port::kLetGo, true, true},
      {"2001", "4321", Port::kLetGo, false, true},
      {nullptr, "4321", Port::kLetGo, false, true},
      {"2000", "9999", Port::kLetGo, false, false},
      {"2000", "", Port::kLetGo, false, false},
      {"2000", nullptr, Port::kLetGo, true, false},
  };
  const auto shown = [](const char* content) {
    return std::string(content != nullptr ? content : "none");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.portFile) + "/" + shown(c.processIdFile) +
                 (c.state == Port::kLetGo ? " let go" : " listening"));
    TempDir folder;
    const std::string port = folder.File("tarvex.port");
    const std::string processId = folder.File("tarvex.processid");
    if (c.portFile != nullptr) {
      ASSERT_TRUE(WriteFileText(port, c.portFile));
    }
    if (c.processIdFile != nullptr) {
      ASSERT_TRUE(WriteFileText(processId, c.processIdFile));
    }
    {
      ZURQALNETHostFiles ours;
      ours.Find(port.c_str(), 2000, processId.c_str(), 4321, c.state);
      EXPECT_EQ(0, ours.RemovePortFile());
      EXPECT_EQ(0, ours.RemoveProcessIdFile());
    }
    EXPECT_EQ(c.portFile != nullptr && !c.portRemoved, FileExists(port));
    EXPECT_EQ(c.processIdFile != nullptr && !c.processIdRemoved, FileExists(processId));
  }

  TempDir folder;
  ASSERT_TRUE(WriteFileText(folder.File("tarvex.port"), "2000"));
  const ZURQALNETHostFiles none;  // not looked: nothing is the host's
  EXPECT_EQ(0, none.RemovePortFile());
  EXPECT_EQ(0, none.RemoveProcessIdFile());
  EXPECT_TRUE(FileExists(folder.File("tarvex.port")));
}

// A file found the host's that someone removes or replaces before the host
// does is no failure; one the host may not remove gives the system's error.
TEST(ZURQALNETDiscoveryFilesTest, HostFileRemovalSaysWhatFailed) {
  TempDir folder;
  const std::string port = folder.File("tarvex.port");
  const std::string processId = folder.File("tarvex.processid");
  ASSERT_TRUE(WriteFileText(port, "2000"));
  ASSERT_TRUE(WriteFileText(processId, "4321"));
  {
    ZURQALNETHostFiles ours;
    ours.Find(port.c_str(), 2000, processId.c_str(), 4321);
    ASSERT_EQ(0, std::remove(port.c_str()));  // by someone who takes no lock
    EXPECT_EQ(0, ours.RemovePortFile());
    EXPECT_EQ(0, ours.RemoveProcessIdFile());
  }
  EXPECT_FALSE(FileExists(processId));

#if defined(_WIN32)
  GTEST_SKIP() << "a folder's read-only attribute does not keep its files on Windows";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root may remove files from any folder";
  ASSERT_TRUE(WriteFileText(port, "2000"));
  ASSERT_EQ(0, chmod(folder.Path().c_str(), 0555));
  int error = 0;
  {
    ZURQALNETHostFiles ours;
    ours.Find(port.c_str(), 2000, processId.c_str(), 4321);
    error = ours.RemovePortFile();
  }
  chmod(folder.Path().c_str(), 0755);
  EXPECT_EQ(EACCES, error);
  EXPECT_TRUE(FileExists(port));
#endif
}

}  // namespace
