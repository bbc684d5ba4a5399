/*
 * Pins the exact wording for known errno values and the fallback for an unknown one.
 */
#include "base/oserr.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvik {
namespace {

TEST(ErrnoText, IsTheLowerCaseSystemDescription) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(EISDIR), "is a directory");
  EXPECT_EQ(ErrnoText(ENOEXEC), "exec format error");
  EXPECT_EQ(ErrnoText(ECONNREFUSED), "connection refused");
  // The C library has no description for this number, so the text is built from it.
  EXPECT_EQ(ErrnoText(99999), "errno 99999");
}

}  // namespace
}  // namespace tarvik
