/*
 * Checks how service endpoints are resolved: built-in sandbox defaults when no file exists, the
 * order in which candidate `services.cfg` locations are tried, and how the INI-style `[services]`
 * section overrides single keys. Each test builds files in throwaway folders and calls
 * `FindServicesFile` or `LoadServiceEndpoints` with the data and program folders.
 */
#include "app/services.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velmora {
namespace {

class ServicesTest : public ::testing::Test {
 protected:
  // `elsewhere` is a folder that is neither the data nor the program folder, so a file found there
  // can only have come through the environment variable.
  TempDir data, exe, elsewhere;
  // Unsets `VELMORA_SERVICES` for every test, so a value in the caller's environment cannot change
  // which file is found.
  ScopedEnvVar no_override{"VELMORA_SERVICES", std::nullopt};
};

TEST_F(ServicesTest, DefaultsPointAtTheLocalSandbox) {
  ServiceEndpoints s = LoadServiceEndpoints(data.path(), exe.path());
  // With no candidate file anywhere, the lookup yields an empty path rather than a default
  // location.
  EXPECT_EQ(FindServicesFile(data.path(), exe.path()), "");
  EXPECT_EQ(s.account_api, "127.0.0.1:18750/v1");
  EXPECT_EQ(s.oauth_service, "127.0.0.1:18750");
  EXPECT_EQ(s.order_api, "127.0.0.1:18750/v1");
  EXPECT_EQ(s.order_api_fallback, "127.0.0.1:18751/v1");
  EXPECT_EQ(s.upload_api, "127.0.0.1:18750/api");
  EXPECT_EQ(s.upload_api_backup, "127.0.0.1:18751/api");
  EXPECT_EQ(s.update_service, "127.0.0.1:18750");
  EXPECT_EQ(s.affiliate_main, "127.0.0.1:18750/alimama");
  EXPECT_TRUE(s.tls_verify);
}

// The first existing file wins: $VELMORA_SERVICES, then the data folder, then
// the program folder.
TEST_F(ServicesTest, LookupOrder) {
  ASSERT_TRUE(WriteFileBytes(exe.File("services.cfg"), "[services]\norder_api=exe:1/v1\n"));
  EXPECT_EQ(LoadServiceEndpoints(data.path(), exe.path()).order_api, "exe:1/v1");

  // The program-folder file still exists here, so this value shows the data folder is tried before
  // it.
  ASSERT_TRUE(WriteFileBytes(data.File("services.cfg"), "[services]\norder_api=data:1/v1\n"));
  EXPECT_EQ(LoadServiceEndpoints(data.path(), exe.path()).order_api, "data:1/v1");

  ASSERT_TRUE(WriteFileBytes(elsewhere.File("s.cfg"), "[services]\norder_api=env:1/v1\n"));
  {
    ScopedEnvVar env("VELMORA_SERVICES", elsewhere.File("s.cfg"));
    EXPECT_EQ(FindServicesFile(data.path(), exe.path()), elsewhere.File("s.cfg"));
    EXPECT_EQ(LoadServiceEndpoints(data.path(), exe.path()).order_api, "env:1/v1");
  }
  {
    // An environment path that does not exist is skipped, and the lookup falls through to the data
    // folder rather than to the defaults.
    ScopedEnvVar env("VELMORA_SERVICES", elsewhere.File("missing.cfg"));
    EXPECT_EQ(LoadServiceEndpoints(data.path(), exe.path()).order_api, "data:1/v1");
  }
  // Folders without a trailing '/' work too.
  EXPECT_EQ(FindServicesFile(data.path().substr(0, data.path().size() - 1), ""),
            data.File("services.cfg"));
}

TEST_F(ServicesTest, MissingAndEmptyKeysKeepTheirDefaults) {
  // Section and key names match regardless of case, and spaces around '=' are trimmed. A ';' line
  // is a comment, an empty value keeps the default, and keys under any other section are ignored.
  ASSERT_TRUE(WriteFileBytes(data.File("services.cfg"),
                             "; test hosts\n[Services]\nACCOUNT_API = 10.0.0.1:80/v1\n"
                             "upload_api=\nweb_search=https://search.example/s\n"
                             "tls_verify=Off\n[other]\norder_api=wrong:1\n"));
  ServiceEndpoints s = LoadServiceEndpoints(data.path(), exe.path());
  EXPECT_EQ(s.account_api, "10.0.0.1:80/v1");
  EXPECT_EQ(s.web_search, "https://search.example/s");
  EXPECT_EQ(s.upload_api, "127.0.0.1:18750/api");
  EXPECT_EQ(s.order_api, "127.0.0.1:18750/v1");
  EXPECT_EQ(s.oauth_client_id, "velmora");
  EXPECT_FALSE(s.tls_verify);

  // Only a value such as "Off" turns verification off; every other value tried here, including
  // arbitrary text, leaves it on.
  for (const char* on : {"1", "yes", "true", "anything"}) {
    ASSERT_TRUE(WriteFileBytes(data.File("services.cfg"),
                               std::string("[services]\ntls_verify=") + on + "\n"));
    EXPECT_TRUE(LoadServiceEndpoints(data.path(), exe.path()).tls_verify) << on;
  }
}

}  // namespace
}  // namespace velmora
