// Test fixture of the configuration tests: a fresh registry file, an empty
// command tail, the configuration key forgotten, the names the tests use
// removed from the environment, and the return point set so that APL errors
// reach the test as ApSignal.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ap/ap_error.h"
#include "platform/config.h"
#include "platform/registry_store.h"
#include "tests/config/scoped_env.h"
#include "tests/registry/temp_registry.h"

class ConfigTest : public ::testing::Test {
 protected:
  TempRegistry registry;
  ScopedEnv env;

  void SetUp() override {
    ap_set_return_point();
    registry_store_reset();
    config_set_command_tail(u"");
    config_set_override_hook(nullptr);
    registry_set_off_hook(nullptr);
    registry_set_warning_hook(nullptr);
    for (const char* name : {"MAXWS", "TMP", "TERM", "INIFILE", "KELVRO", "WSPATH", "APLNID", "LOG_FILE", "LOG_SIZE",
                             "MAPCHARS", "CONFIRM_SESSION_DELETE", "KelvroWarpMouse"})
      env.unset(name);
  }
  void TearDown() override {
    config_set_command_tail(u"");
    config_set_override_hook(nullptr);
    registry_set_off_hook(nullptr);
    registry_set_warning_hook(nullptr);
    registry_store_reset();
  }
};

// A terminated UTF-16 text as a string (empty for null).
inline std::u16string str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }
