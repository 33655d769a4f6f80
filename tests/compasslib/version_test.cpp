/*
 * Pins the four numbers the library's version getters return, so a version change must update
 * them.
 */
#include <gtest/gtest.h>

#include "compasslib/compass.h"

TEST(LibraryVersion, ReadsTwoZeroZeroOneNineteen) {
  EXPECT_EQ(library_version_major(), 2);
  EXPECT_EQ(library_version_minor(), 0);
  EXPECT_EQ(library_version_revision(), 0);
  EXPECT_EQ(library_version_build(), 119);
}
