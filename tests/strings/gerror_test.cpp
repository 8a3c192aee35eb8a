// System error texts: CR LF stripped, the extra sentence for 14001, the empty
// text for an unknown number, one shared buffer.
#include "strings/gerror.h"

#include <gtest/gtest.h>

#include <string>

#include "strings/gstring.h"

namespace {

TEST(Werror, KnownNumberWithoutLineEnd) {
  const std::u16string t = werror(2);
  EXPECT_EQ(t, u"The system cannot find the file specified.");
  EXPECT_EQ(our_werror(2), nullptr);
}

TEST(Werror, SentenceAfterTheTextFor14001) {
  const std::u16string t = werror(14001);
  const std::u16string sentence = our_werror(14001);
  EXPECT_EQ(sentence.size(), 91u);
  ASSERT_GT(t.size(), sentence.size() + 1);
  EXPECT_EQ(t.substr(t.size() - sentence.size() - 1), u" " + sentence);
  EXPECT_EQ(t.find(u"\r\n"), std::u16string::npos);
  EXPECT_LT(t.size(), 512u);
}

TEST(Werror, UnknownNumberGivesTheEmptyText) {
  EXPECT_EQ(std::u16string(werror(0xDEAD)), u"");
  // gstrerror shares the buffer: the next call overwrites the text
  char16_t* a = gstrerror(5);
  EXPECT_EQ(std::u16string(a), u"Access is denied.");
  char16_t* b = werror(6);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::u16string(a), u"The handle is invalid.");
}

}  // namespace
