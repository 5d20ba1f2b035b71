// The DOS text stream that CFG.BBS and the gm file are read through: lines
// in pieces of at most 199 bytes, every CR dropped.
#include <gtest/gtest.h>

#include <string>

#include "textstream.h"

namespace bbs {
namespace {

TEST(DosTextStream, ReadsPiecesOfAtMost199) {
  DosTextStream in;
  std::string text = std::string(250, 'a') + "\r\nb\r\r\nc";
  in.open_memory(text);
  std::string line;
  ASSERT_EQ(in.gets(line), DosTextStream::kLine);
  EXPECT_EQ(line, std::string(199, 'a'));
  ASSERT_EQ(in.gets(line), DosTextStream::kLine);
  EXPECT_EQ(line, std::string(51, 'a') + "\n");
  ASSERT_EQ(in.gets(line), DosTextStream::kLine);
  EXPECT_EQ(line, "b\n");
  ASSERT_EQ(in.gets(line), DosTextStream::kLine);
  EXPECT_EQ(line, "c");
  EXPECT_EQ(in.gets(line), DosTextStream::kEnd);
  EXPECT_EQ(in.gets(line), DosTextStream::kEnd);
}

}  // namespace
}  // namespace bbs
