/*
 * Loads small test plug-ins through the module loader and checks when a library ends up mapped,
 * refused or unloaded. The plug-in's attach hook decides whether a load succeeds, its counter
 * tells how often the hook ran, and IsMapped asks the dynamic loader itself instead of trusting
 * the handle. Each test has to let go of its modules, because a library left mapped would upset
 * the mapping checks of another.
 */
#include "platform/core/Module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#if !defined(TZ_TEST_PLUGIN_ACCEPT) || !defined(TZ_TEST_PLUGIN_REFUSE) || !defined(TZ_TEST_PLUGIN_NOHOOK)
#error "the test plug-in paths come from tests/platform/core/plugin/CMakeLists.txt"
#endif

namespace {

using Count = int (*)();

// Whether the dynamic loader still has the library mapped (without loading it).
bool IsMapped(const char* path) {
  // RTLD_NOLOAD yields a handle only for a library already mapped, but that handle counts as a
  // reference, so it must be closed or the check itself would keep the library loaded.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(Module, AcceptingModuleIsAttachedOnceBoundByNameAndUnloadedWithItsHandle) {
  ASSERT_FALSE(IsMapped(TZ_TEST_PLUGIN_ACCEPT));
  {
    // Both out-parameters start with the wrong value, which shows that a successful load resets
    // them.
    std::string error = "stale";
    bool refused = true;
    tz::Module module = tz::LoadModule(TZ_TEST_PLUGIN_ACCEPT, &error, &refused);
    ASSERT_TRUE(module) << error;
    EXPECT_EQ(error, "");
    EXPECT_FALSE(refused);
    EXPECT_EQ(module.Path(), TZ_TEST_PLUGIN_ACCEPT);

    const auto attachCount = module.Symbol<Count>("TzTestPluginAttachCount");
    const auto answer = module.Symbol<Count>("TzTestPluginAnswer");
    ASSERT_NE(attachCount, nullptr);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(attachCount(), 1);
    EXPECT_EQ(answer(), 42);

    // Ownership moves; the moved-from handle must not unload it.
    tz::Module moved = std::move(module);
    EXPECT_FALSE(module);
    ASSERT_TRUE(moved);
    // Overwriting the moved-from handle would unload the library here if it still held a
    // reference.
    module = tz::Module();
    EXPECT_TRUE(IsMapped(TZ_TEST_PLUGIN_ACCEPT));
    EXPECT_EQ(moved.Symbol<Count>("TzTestPluginAnswer")(), 42);
  }
  EXPECT_FALSE(IsMapped(TZ_TEST_PLUGIN_ACCEPT));
}

TEST(Module, RefusingModuleFailsAndIsUnloaded) {
  std::string error;
  bool refused = false;
  tz::Module module = tz::LoadModule(TZ_TEST_PLUGIN_REFUSE, &error, &refused);
  EXPECT_FALSE(module);
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  EXPECT_TRUE(refused) << "a host tells the refusal apart from a broken library";
  EXPECT_FALSE(IsMapped(TZ_TEST_PLUGIN_REFUSE));
}

TEST(Module, OnlyTheLoadedLibrarysOwnHookDecides) {
  // This library exports no hook, but a library it depends on exports a refusing one.
  std::string error;
  tz::Module module = tz::LoadModule(TZ_TEST_PLUGIN_NOHOOK, &error);
  ASSERT_TRUE(module) << error;
  // A dlsym lookup on a handle also searches the library's dependencies, so a hook found that way
  // would have refused this load.
  EXPECT_EQ(module.Symbol<Count>("TzTestPluginAttachCount")(), 0);
}

TEST(Module, PathsThatAreNotAbsoluteAreRefusedWithoutLoading) {
  // "libc.so.6" would load through the search path if it were tried.
  for (const std::string path : {"libc.so.6", "./libtz_test_plugin_accept.so", "plugin/libx.so", ""}) {
    std::string error;
    bool refused = true;
    tz::Module module = tz::LoadModule(path, &error, &refused);
    EXPECT_FALSE(module) << path;
    EXPECT_NE(error.find("not absolute"), std::string::npos) << path << ": " << error;
    EXPECT_FALSE(refused) << path;
  }
  std::string embeddedNul = TZ_TEST_PLUGIN_ACCEPT;
  // The NUL goes right after the last slash, so the path is still absolute, but as a C string it
  // would end at the folder.
  embeddedNul.insert(embeddedNul.rfind('/') + 1, 1, '\0');
  EXPECT_FALSE(tz::LoadModule(embeddedNul));
}

TEST(Module, MissingFileAndMissingSymbolReportTheLoadersText) {
  std::string error;
  bool refused = true;
  EXPECT_FALSE(tz::LoadModule("/nonexistent-folder/libnothing.so", &error, &refused));
  EXPECT_NE(error.find("libnothing.so"), std::string::npos) << error;
  EXPECT_FALSE(refused);

  tz::Module module = tz::LoadModule(TZ_TEST_PLUGIN_ACCEPT);
  ASSERT_TRUE(module);
  error.clear();
  EXPECT_EQ(module.Address("NoSuchEntryPoint", &error), nullptr);
  EXPECT_NE(error.find("NoSuchEntryPoint"), std::string::npos) << error;
  EXPECT_EQ(tz::Module().Address("TzTestPluginAnswer"), nullptr);
}

}  // namespace
