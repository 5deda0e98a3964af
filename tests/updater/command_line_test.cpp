/*
 * Tests how the updater finds name=value pairs in its command line, and how it joins argv back
 * into one line.
 */
#include "updater/command_line.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A value runs from after name= to the first '&', or else to the first '#', or else to the end of
// the line, spaces included. A missing name and an empty value both give an empty string.
TEST(CommandLineValueTest, FindsValuesTheWayTheMainProgramPassesThem) {
  struct Case {
    const char* command_line;
    const char* name;
    const char* value;
  } cases[] = {
      {"/opt/velmora/velmora-update ver=1.29&auto=1", "ver", "1.29"},
      {"/opt/velmora/velmora-update ver=1.29&auto=1", "auto", "1"},
      {"/opt/velmora/velmora-update auto=1", "ver", ""},
      {"/opt/velmora/velmora-update", "auto", ""},
      {"velmora-update ver=2.0#frag", "ver", "2.0"},        // no "&": cut at "#"
      {"velmora-update ver=2.0#x&auto=1", "ver", "2.0#x"},  // "&" first wins
      {"velmora-update ver=", "ver", ""},
      {"velmora-update ver=1.3 debug", "ver", "1.3 debug"},  // the rest of the line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandLineValue(c.command_line, c.name), c.value)
        << c.command_line << " / " << c.name;
  }
}

TEST(CommandLineValueTest, JoinsArgumentsWithBlanks) {
  const char* argv[] = {"/opt/velmora/velmora-update", "ver=1.29&auto=1"};
  std::string line = CommandLineText(2, argv);
  EXPECT_EQ(line, "/opt/velmora/velmora-update ver=1.29&auto=1");
  EXPECT_EQ(CommandLineValue(line, "ver"), "1.29");
}

}  // namespace
}  // namespace velmora
