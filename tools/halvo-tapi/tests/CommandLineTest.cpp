// Splitting input lines into commands.
#include "tools/halvo-tapi/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using namespace halvo::tapitool;

// One input line and the split expected of it. An empty name stands for a line that holds no
// command, which is still a line that parses.
struct LineCase {
  const char* line;
  const char* name;
  std::vector<std::string> args;
};

// Blank and comment lines must succeed with an empty name. A # opens a comment only where a word
// begins outside quotes, so *31# keeps its # and "#31#" is an argument.
TEST(CommandLineTest, Lines) {
  const LineCase cases[] = {
      {"init", "init", {}},
      {"  wait   LINE_CREATE\t2000 \r", "wait", {"LINE_CREATE", "2000"}},
      {"config-set UserName=\"Ann Lee\" TOLVPort=4000", "config-set", {"UserName=Ann Lee", "TOLVPort=4000"}},
      {"config-set TraceFilePath=\"/var/log/a \\\"b\\\" \\\\c\"", "config-set", {"TraceFilePath=/var/log/a \"b\" \\c"}},
      {"config-set X=\"\"", "config-set", {"X="}},
      {"sleep 10 # a comment after the command", "sleep", {"10"}},
      {"call 0 100010              # \"call\":1", "call", {"0", "100010"}},
      {"dial 1 *31#  # a # inside a word is a digit", "dial", {"1", "*31#"}},
      {"dial 1 \"#31#\"", "dial", {"1", "#31#"}},
      {"# a comment", "", {}},
      {"", "", {}},
      {"   ", "", {}},
  };
  for (const LineCase& c : cases) {
    // Made anew for each case, so that no arguments of an earlier line can pass for this one's.
    Command command;
    std::string error;
    ASSERT_TRUE(ParseCommand(c.line, &command, &error)) << c.line << ": " << error;
    EXPECT_EQ(command.name, c.name) << c.line;
    EXPECT_EQ(command.args, c.args) << c.line;
  }
}

// The length limit is inclusive: kMaxLineLength characters parse, one more is refused.
TEST(CommandLineTest, RefusedLines) {
  Command command;
  std::string error;
  EXPECT_FALSE(ParseCommand("config-set UserName=\"open", &command, &error));
  EXPECT_EQ(error, "unterminated quote");
  EXPECT_FALSE(ParseCommand(std::string(kMaxLineLength + 1, 'a'), &command, &error));
  EXPECT_TRUE(ParseCommand(std::string(kMaxLineLength, 'a'), &command, &error));
}

}  // namespace
