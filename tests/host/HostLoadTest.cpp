// Loads the built module the way a host does: by path at run time, then
// only through plain names and the component registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OZMComponentRegistry.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURIQALNETConnection.h"

namespace {

const char kModulePath[] = QALNET_MODULE_PATH;
const std::vector<std::string> kPlainNames = {
    "BRAXEL_TORVIK_QWB2_INTERNAL_ZURQALNETCSEConnection",
    "CreateBOAZURIQALNETConnectionZURQALNETSocket",
    "CreateBOAZURIQALNETConnectionZURQALNETPipe",
};

std::vector<std::string> EventsSince(std::size_t first) {
  std::vector<std::string> all = qalnet_test::LoadEvents();
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

std::vector<std::string> UnitSetUp(const char* registeredClass) {
  std::vector<std::string> events = {"channel+ ZURQALNET", "channel+ ZURQALNETPCS",
                                     "channel+ ZURQALNETDetails"};
  if (registeredClass != nullptr) {
    events.push_back(std::string("dictionary ") + registeredClass + " ZURIQALNETConnection");
    events.push_back(std::string("creation ") + registeredClass);
  }
  return events;
}

TEST(HostLoadTest, LoadsRegistersInUnitOrderAndUnloads) {
  const std::size_t before = qalnet_test::LoadEvents().size();
  std::string error;
  void* module = qalnet_test::LoadLibraryAt(kModulePath, &error);
  ASSERT_NE(nullptr, module) << error;

  // Factory unit, pipe unit, socket unit: each builds its channels, then
  // registers its class.
  std::vector<std::string> expected;
  for (const char* unit : {static_cast<const char*>(nullptr), "ZURQALNETPipe", "ZURQALNETSocket"}) {
    std::vector<std::string> part = UnitSetUp(unit);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  // The order shows in the load events of a build with the tests' switches.
  if (qalnet_test::HaveTestHooks()) {
    EXPECT_EQ(expected, EventsSince(before));
  }

  auto marker = reinterpret_cast<int (*)()>(
      qalnet_test::FindLibrarySymbol(module, "BRAXEL_TORVIK_QWB2_INTERNAL_ZURQALNETCSEConnection"));
  ASSERT_NE(nullptr, marker);
  EXPECT_EQ(1, marker());
  for (const std::string& name : kPlainNames)
    EXPECT_NE(nullptr, qalnet_test::FindLibrarySymbol(module, name.c_str())) << name;

  for (const char* className : {"ZURQALNETSocket", "ZURQALNETPipe"}) {
    void* object = nullptr;
    ASSERT_HR(S_OK, OZMInstantiateComponent(className, IID_ZURIQALNETConnection, &object));
    auto* connection = static_cast<ZURIQALNETConnection*>(object);
    EXPECT_STREQ(className, connection->IsA());
    EXPECT_EQ(className == std::string("ZURQALNETPipe") ? 1 : 0, connection->IsConnected());
    connection->Release();
  }
  void* object = nullptr;
  EXPECT_TRUE(
      FAILED(OZMInstantiateComponent("ZURQALNETNothing", IID_ZURIQALNETConnection, &object)));
  EXPECT_EQ(nullptr, object);

  // Unloading destroys the nine channels in reverse order and unregisters
  // nothing.
  const std::size_t loaded = qalnet_test::LoadEvents().size();
  ASSERT_TRUE(qalnet_test::UnloadLibrary(module));
  std::vector<std::string> destroyed;
  for (auto it = expected.rbegin(); it != expected.rend(); ++it)
    if (it->rfind("channel+ ", 0) == 0) destroyed.push_back("channel- " + it->substr(9));
  if (qalnet_test::HaveTestHooks()) {
    EXPECT_EQ(destroyed, EventsSince(loaded));
  }
}

// The symbol table is read with nm, which reads ELF files. For the Windows
// DLL the build's ExportsTest reads the export table with objdump instead.
#if !defined(_WIN32)
TEST(HostLoadTest, DynamicSymbolTableShowsThePlainNames) {
  qalnet_test::Process nm({"nm", "-D", "--defined-only", kModulePath});
  ASSERT_EQ(0, nm.Wait()) << "nm failed: " << nm.Err();
  const std::string& output = nm.Out();
  for (const std::string& name : kPlainNames)
    EXPECT_NE(std::string::npos, output.find(" T " + name + "\n")) << name;
}
#endif

}  // namespace
