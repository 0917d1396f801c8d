/*
 * Sets, reads and removes one variable of the process and checks that a missing variable is told
 * from an empty one where the system has both. Both tests use the same name, so each leaves it
 * unset at its end.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

namespace tessiva::platform {
namespace {

// A null value removes the variable on either system. An existing value is replaced.
void Set(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

TEST(EnvironmentVariable, SetEmptyOrMissing) {
  const char* const name = "TESSIVA_ENVIRONMENT_TEST";
  Set(name, "s3cr\xE4t with blanks");
  ASSERT_TRUE(EnvironmentVariable(name).has_value());
  EXPECT_EQ(EnvironmentVariable(name)->View(), "s3cr\xE4t with blanks");
  // Long enough that a lookup through a small fixed buffer would cut it short.
  const std::string long_value(5000, 'x');
  Set(name, long_value.c_str());
  EXPECT_EQ(EnvironmentVariable(name)->View(), long_value);
  Set(name, "");
#ifndef _WIN32  // Windows has no empty variables: setting one removes it
  ASSERT_TRUE(EnvironmentVariable(name).has_value());
  EXPECT_TRUE(EnvironmentVariable(name)->Empty());
#endif
  Set(name, nullptr);
  EXPECT_FALSE(EnvironmentVariable(name).has_value());
}

TEST(EnvironmentVariable, UnsetRemovesIt) {
  const char* const name = "TESSIVA_ENVIRONMENT_TEST";
  Set(name, "geheim");
  UnsetEnvironmentVariable(name);
  EXPECT_FALSE(EnvironmentVariable(name).has_value());
  EXPECT_EQ(std::getenv(name), nullptr);  // the C runtime's copy too
  UnsetEnvironmentVariable(name);         // not set: nothing happens
  EXPECT_FALSE(EnvironmentVariable(name).has_value());
}

}  // namespace
}  // namespace tessiva::platform
