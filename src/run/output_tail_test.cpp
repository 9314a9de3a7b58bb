/*
 * Checks that the tail holds the latest bytes in order however the stream was split, and that it
 * counts as cut only once the stream outgrew the capacity.
 */
#include "run/output_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace kovra {
namespace {

TEST(OutputTail, KeepsTheLatestBytesWhateverThePieces) {
  // Every split of the same stream into pieces keeps the same tail.
  std::string stream;
  for (int i = 0; i < 1000; ++i) stream += static_cast<char>('a' + i % 26);
  // Pieces of 7 wrap across the ring's end; those above 64 lose their own front first.
  for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 200u, 1000u}) {
    OutputTail tail(64);
    for (std::size_t at = 0; at < stream.size(); at += piece) tail.append(std::string_view(stream).substr(at, piece));
    EXPECT_EQ(tail.text(), stream.substr(stream.size() - 64)) << piece;
    EXPECT_TRUE(tail.cut());
  }
}

TEST(OutputTail, IsCutOnlyOnceBytesWereLetGo) {
  OutputTail tail(4);
  tail.append("ab");
  tail.append("cd");
  EXPECT_EQ(tail.text(), "abcd");
  EXPECT_FALSE(tail.cut());
  tail.append("e");
  // The fifth byte overwrites "a" at index 0, so the text is joined from "bcd" and "e".
  EXPECT_EQ(tail.text(), "bcde");
  EXPECT_TRUE(tail.cut());

  // Exactly full is not cut.
  OutputTail exact(4);
  exact.append("wxyz");
  EXPECT_EQ(exact.text(), "wxyz");
  EXPECT_FALSE(exact.cut());
}

}  // namespace
}  // namespace kovra
