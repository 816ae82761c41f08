/*
 * Tests AdapterLoader, which opens a plug-in library, looks up the factory symbol named in an
 * AdapterConfig and calls it to create a CameraAdapter. Its standard output and error lines are
 * captured and compared exactly. isMapped asks the dynamic loader whether a library is still
 * loaded, so each test can check that the loader closed its handle once it was destroyed or a load
 * failed. Each adapter is destroyed before its loader, because the adapter's code lives in the
 * library the loader holds.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "test_paths.hpp"
#include "vistar/server/adapter_loader.hpp"

using vistar::common::CameraAdapter;
using vistar::server::AdapterConfig;
using vistar::server::AdapterLoader;

namespace {

AdapterConfig configFor(const std::string& library, const std::string& symbol = "CreateAdapter") {
  AdapterConfig config;
  config.library = library;
  config.factory_symbol = symbol;
  return config;
}

// True while the library at `path` is mapped into the process.
bool isMapped(const std::string& path) {
  // With RTLD_NOLOAD, dlopen only returns a handle if the library is already loaded, and it adds a
  // reference. The dlclose gives that reference back, so the check leaves the count as it was.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

struct LoadOutput {
  std::unique_ptr<CameraAdapter> adapter;
  std::string out;
  std::string err;
};

// Captures both streams around a single load. The adapter's unique_ptr takes ownership of the raw
// pointer load returns, which may be null.
LoadOutput captureLoad(AdapterLoader& loader, const AdapterConfig& config) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  LoadOutput result;
  result.adapter.reset(loader.load(config));
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace

TEST(AdapterLoader, LoadsAPluginByItsPath) {
  AdapterLoader loader;
  LoadOutput result = captureLoad(loader, configFor(vistar::test::scriptedCameraPlugin()));
  ASSERT_NE(result.adapter, nullptr);
  EXPECT_TRUE(loader.isLoaded());
  EXPECT_EQ(result.out, std::string("Successfully loaded library: ") + vistar::test::scriptedCameraPlugin() +
                            "\nAdapter created successfully\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.adapter->getProtocol(), "scripted");
  // Destroying the adapter after the loader closed the library would call code that is no longer
  // mapped.
  result.adapter.reset();  // the adapter goes before its library
}

TEST(AdapterLoader, MissingLibraryTriesBothFallbacksAndReportsTheLastError) {
  AdapterLoader loader;
  const std::string missing = "/nonexistent/dir/libvistar_missing.so";
  LoadOutput result = captureLoad(loader, configFor(missing));
  EXPECT_EQ(result.adapter, nullptr);
  EXPECT_FALSE(loader.isLoaded());
  EXPECT_EQ(result.out, "");
  // The last attempt puts /usr/local/lib64/ in front of the absolute path unchanged.
  const std::string expected_start = "Failed to load adapter library '" + missing +
                                     "': /usr/local/lib64/" + missing + ": ";
  // rfind with position 0 returns 0 only when err begins with the expected text.
  EXPECT_EQ(result.err.rfind(expected_start, 0), 0u) << result.err;
  EXPECT_EQ(result.err.back(), '\n');
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

TEST(AdapterLoader, NameNotFoundAsGivenIsFoundUnderUsrLib64) {
  // "../.." + an absolute path does not exist from the test's working directory, but
  // below /usr/lib64/ it climbs back to the root and names the plug-in.
  const std::string plugin = vistar::test::scriptedCameraPlugin();
  // For example, a plug-in at /a/b/lib.so becomes "../../a/b/lib.so". Under /usr/lib64/ that
  // climbs two levels back to / and ends at /a/b/lib.so.
  const std::string library = "../.." + plugin;
  if (!std::filesystem::is_directory("/usr/lib64") || std::filesystem::exists(library))
    GTEST_SKIP() << "needs /usr/lib64 and a working directory two or more levels deep";
  AdapterLoader loader;
  LoadOutput result = captureLoad(loader, configFor(library));
  ASSERT_NE(result.adapter, nullptr) << result.err;
  // The fallback path is logged first. The success line then names the library as configured, not
  // the fallback path.
  EXPECT_EQ(result.out, "Loaded adapter from: /usr/lib64/" + library +
                            "\nSuccessfully loaded library: " + library +
                            "\nAdapter created successfully\n");
  EXPECT_EQ(result.err, "");
}

struct FactoryFailure {
  const char* label;
  const char* library;
  const char* symbol;
  const char* expected_err_start;
};

class AdapterLoaderFactoryFailure : public testing::TestWithParam<FactoryFailure> {};

// The loader is kept in an inner scope, so the mapping check runs after its destructor.
TEST_P(AdapterLoaderFactoryFailure, ClosesTheLibraryAndReturnsNull) {
  const FactoryFailure& c = GetParam();
  {
    AdapterLoader loader;
    LoadOutput result = captureLoad(loader, configFor(c.library, c.symbol));
    EXPECT_EQ(result.adapter, nullptr);
    EXPECT_FALSE(loader.isLoaded());
    // Opening the library succeeds and is reported before the factory step fails.
    EXPECT_EQ(result.out, std::string("Successfully loaded library: ") + c.library + "\n");
    EXPECT_EQ(result.err.rfind(c.expected_err_start, 0), 0u) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
  }
  EXPECT_FALSE(isMapped(c.library)) << "library handle leaked";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterLoaderFactoryFailure,
    testing::Values(
        FactoryFailure{"NoFactorySymbol", vistar::test::noFactoryPlugin(), "CreateAdapter",
                       "Failed to find factory symbol 'CreateAdapter': "},
        FactoryFailure{"MisnamedSymbol", vistar::test::scriptedCameraPlugin(), "CreateCamera",
                       "Failed to find factory symbol 'CreateCamera': "},
        FactoryFailure{"FactoryReturnsNull", vistar::test::nullFactoryPlugin(), "CreateAdapter",
                       "Factory function returned nullptr\n"}),
    [](const testing::TestParamInfo<FactoryFailure>& info) { return std::string(info.param.label); });

TEST(AdapterLoader, LoadSucceedsAfterAFailureWithACorrectedConfiguration) {
  AdapterLoader loader;
  // The library opens, but the symbol lookup fails.
  LoadOutput failed = captureLoad(loader, configFor(vistar::test::scriptedCameraPlugin(), "NoSuchFactory"));
  ASSERT_EQ(failed.adapter, nullptr);
  // The same loader loads correctly after the earlier failure.
  LoadOutput loaded = captureLoad(loader, configFor(vistar::test::scriptedCameraPlugin()));
  ASSERT_NE(loaded.adapter, nullptr);
  EXPECT_TRUE(loader.isLoaded());
  loaded.adapter.reset();
}

TEST(AdapterLoader, ReloadKeepsOneHandleAndClosesItAtDestruction) {
  const std::string plugin = vistar::test::scriptedCameraPlugin();
  {
    AdapterLoader loader;
    LoadOutput first = captureLoad(loader, configFor(plugin));
    first.adapter.reset();
    // The second load replaces the first on the same loader. After the loader is gone the library
    // must be unmapped, so no handle from the first load may remain.
    LoadOutput second = captureLoad(loader, configFor(plugin));
    ASSERT_NE(second.adapter, nullptr);
    second.adapter.reset();
    EXPECT_TRUE(isMapped(plugin));
  }
  EXPECT_FALSE(isMapped(plugin)) << "library handle leaked";
}

TEST(AdapterLoader, ThrowingFactoryPassesTheExceptionOnAndTheHandleIsStillClosed) {
  const std::string plugin = vistar::test::scriptedCameraPlugin();
  {
    AdapterLoader loader;
    testing::internal::CaptureStdout();
    EXPECT_THROW(
        {
          try {
            loader.load(configFor(plugin, "CreateThrowingAdapter"));
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "factory exploded");
            throw;
          }
        },
        std::runtime_error);
    // The captured output is discarded, but the call must still be made to end the capture that
    // began above.
    testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(isMapped(plugin)) << "library handle leaked";
}

// getLastError reports errors from any dlopen call, not only its own, and reading an error clears
// it, as dlerror does.
TEST(AdapterLoader, LastErrorIsReadOnce) {
  AdapterLoader loader;
  EXPECT_EQ(loader.getLastError(), "");
  EXPECT_EQ(dlopen("/nonexistent/libnothing.so", RTLD_NOW), nullptr);
  EXPECT_NE(loader.getLastError().find("libnothing.so"), std::string::npos);
  EXPECT_EQ(loader.getLastError(), "");
}
