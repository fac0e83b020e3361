/*
 * Checks that pkg::PackageException builds what() from a fixed prefix plus the table text for its
 * code, with codes 50, 51 and -1 all giving the unknown-code text. It also checks that
 * ThrowPkgRuntimeError throws a PackageIOException, and that PackageIOException is caught as a
 * PackageException.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "pkg/PkgException.h"

namespace {

struct MessageRow {
  int code;
  const char* text;
};

TEST(PkgErrors, MessagesCarryThePrefixAndTheTableText) {
  const MessageRow rows[] = {
      {0, "NONE"},
      {2, "Couldn't read all bytes of CDH"},
      {11, "Could not find ECD"},
      {16, "Detected a Split Zip file"},
      {19, "NOT Implemented"},
      {31, "Error Decompressing File"},
      {48, "Error Creating Temp File"},
      {49, "Error Deleting Temp File"},
      {50, "UNKNOWN Error Code"},
      {51, "UNKNOWN Error Code"},
      {-1, "UNKNOWN Error Code"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    const pkg::PackageException e(row.code);
    EXPECT_EQ(e.GetCode(), row.code);
    EXPECT_EQ(std::string(e.what()), std::string("PKGLIB SAMPLE ERROR MESSAGE: ") + row.text);
  }
}

TEST(PkgErrors, RuntimeErrorCarriesTheRuntimeText) {
  try {
    pkg::ThrowPkgRuntimeError(ENOENT);
    FAIL() << "nothing thrown";
  } catch (const pkg::PackageIOException& e) {
    // The runtime error carries code 50, but its message is the strerror text alone, without the
    // prefix or the table text.
    EXPECT_EQ(e.GetCode(), 50);
    EXPECT_STREQ(e.what(), std::strerror(ENOENT));
  }
}

TEST(PkgErrors, IOExceptionIsCaughtAsPackageException) {
  try {
    throw pkg::PackageIOException(pkg::kPkgErrBadCDHSignature);
  } catch (const pkg::PackageException& e) {
    // kPkgErrBadCDHSignature is expected to be code 3.
    EXPECT_EQ(e.GetCode(), 3);
    EXPECT_NE(dynamic_cast<const pkg::PackageIOException*>(&e), nullptr);
  }
}

}  // namespace
