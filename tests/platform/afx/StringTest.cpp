// CString: construction, value semantics, comparison, formatting of any length, the substring
// and search operations with their clamping, editing, the raw buffer, and misuse.
#include <afx.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/afx/StringResources.h"
#include "platform/base/Fatal.h"

namespace {

TEST(String, ConstructsFromTheUsualSources) {
  // Index 2 holds the terminator and the array does not end with one, so the count of 6 is the
  // upper limit that keeps a copy from reading past the field.
  const char kNamed[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
  struct {
    CString value;
    const char* expected;
  } const cases[] = {
      {CString(), ""},
      {CString("touch"), "touch"},
      {CString(static_cast<LPCTSTR>(nullptr)), ""},
      {CString("abcdef", 3), "abc"},
      {CString(kNamed, 6), "ab"},  // a fixed-width field stops at its terminator
      {CString("abc", 0), ""},
      {CString('x', 3), "xxx"},
      {CString('x', 0), ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.value, c.expected);
    // The length is checked apart from the text because a string comparison stops at the first
    // terminator. A copy of kNamed that kept 6 bytes would still compare equal to "ab", but its
    // length would not be 2.
    EXPECT_EQ(c.value.GetLength(), static_cast<int>(std::strlen(c.expected)));
    EXPECT_EQ(c.value.IsEmpty(), c.expected[0] == '\0');
  }
}

TEST(String, CopiesAreIndependentValues) {
  CString a("front");
  CString b = a;
  // Both edits of b go through different members, one that grows the text and one that writes in
  // place. Neither may show in a, whatever the two share after the copy.
  b += "-back";
  b.SetAt(0, 'F');
  EXPECT_STREQ(a, "front");
  EXPECT_STREQ(b, "Front-back");

  CString& alias = a;
  a = alias;  // self-assignment keeps the value
  EXPECT_STREQ(a, "front");
  // The source is the string being grown, so its characters must still be readable after any move
  // to a larger buffer. The 5 characters become 10 here and 20 after the pointer append below.
  a += a;
  EXPECT_STREQ(a, "frontfront");
  a += static_cast<LPCTSTR>(a);  // appending from our own buffer
  EXPECT_EQ(a, "frontfrontfrontfront");

  // Literals, temporaries and a single character mix in one expression: "x", then "fr" from
  // Left(2), then '-', "y" and "z". At least one operand of each + must be a CString, which the
  // order of the terms provides.
  CString c = "x" + a.Left(2) + '-' + CString("y") + "z";
  EXPECT_EQ(c, "xfr-yz");
  c = 'q';
  EXPECT_EQ(c, "q");
  // A null pointer assigns the empty string, just as constructing from null does.
  c = static_cast<LPCTSTR>(nullptr);
  EXPECT_TRUE(c.IsEmpty());
  b.Empty();
  EXPECT_EQ(b.GetLength(), 0);
}

TEST(String, ComparesByteWiseAndWithoutCase) {
  struct {
    const char* a;
    const char* b;
    int nCompare;  // sign only
    int nNoCase;
  } const cases[] = {
      {"abc", "abc", 0, 0},     {"abc", "abd", -1, -1},  {"abc", "ab", 1, 1},
      {"ABC", "abc", -1, 0},    {"Zeta", "alpha", -1, 1}, {"", "", 0, 0},
      {"\xE9", "a", 1, 1},  // bytes above 0x7F sort after ASCII
  };
  // Reduces any result to -1, 0 or 1, so the table does not depend on how large a difference
  // Compare returns. For "Zeta" and "alpha", 'Z' (0x5A) is below 'a' (0x61) and gives -1, while
  // without case 'z' follows 'a' and gives 1.
  auto sign = [](int n) { return (n > 0) - (n < 0); };
  for (const auto& c : cases) {
    const CString s(c.a);
    EXPECT_EQ(sign(s.Compare(c.b)), c.nCompare) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(s.CompareNoCase(c.b)), c.nNoCase) << c.a << " vs " << c.b;
  }
  const CString s("mid");
  EXPECT_TRUE(s == "mid" && "mid" == s && s == CString("mid"));
  EXPECT_TRUE(s != "MID" && "MID" != s);
  EXPECT_TRUE("a" < s && s < "z" && s > "a" && "z" > s && s <= "mid" && s >= CString("mid"));
  // Null is accepted as an argument and sorts before a string that has text.
  EXPECT_GT(s.Compare(nullptr), 0);
}

TEST(String, FormatsOutputOfAnyLength) {
  const std::string big(10000, 'w');
  CString s;
  s.Format("%s|%d|%04X|%c", big.c_str(), -42, 0xBEEFu, 'k');
  EXPECT_EQ(std::string(s), big + "|-42|BEEF|k");

  s.AppendFormat("+%s", big.c_str());
  // The first Format gives 10000 characters plus the 11 of "|-42|BEEF|k", then AppendFormat adds
  // '+' and 10000 more, 20012 in all. An implementation with a fixed buffer would cut this short.
  EXPECT_EQ(s.GetLength(), 20000 + 11 + 1);
  EXPECT_EQ(s.Right(3), "www");

  // The arguments may point into the string being formatted.
  CString name("COM3");
  // Both arguments point at the old "COM3", so the result has to be complete before those
  // characters are overwritten or released. Otherwise the second %s would read text that is
  // already changed.
  name.Format("[%s] %s", static_cast<LPCTSTR>(name), name.GetString());
  EXPECT_EQ(name, "[COM3] COM3");
  name.AppendFormat("%s", static_cast<LPCTSTR>(name));
  EXPECT_EQ(name, "[COM3] COM3[COM3] COM3");

  // A format that yields nothing must still replace the 20012 characters left from above.
  s.Format("%s", "");
  EXPECT_TRUE(s.IsEmpty());
}

TEST(String, SubstringsAndSearchesClampTheirArguments) {
  const CString s("0123456789");
  struct {
    CString result;
    const char* expected;
  } const cases[] = {
      {s.Left(3), "012"},   {s.Left(0), ""},        {s.Left(-2), ""},     {s.Left(40), "0123456789"},
      {s.Right(2), "89"},   {s.Right(11), "0123456789"}, {s.Right(-1), ""},
      {s.Mid(7), "789"},    {s.Mid(10), ""},        {s.Mid(12), ""},      {s.Mid(-3), "0123456789"},
      {s.Mid(2, 3), "234"}, {s.Mid(8, 5), "89"},    {s.Mid(3, -1), ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.result, c.expected);

  const CString path("C:\\Program Files\\Tool\\app.exe");
  // The last backslash is at index 21, so Left(22) keeps it. For a name without a backslash the
  // same expression would be Left(-1 + 1), an empty directory.
  EXPECT_EQ(path.Left(path.ReverseFind('\\') + 1), "C:\\Program Files\\Tool\\");
  EXPECT_EQ(path.Find('\\'), 2);
  // The search includes its start index. Starting at 3 skips the backslash at 2 and finds the one
  // at 16.
  EXPECT_EQ(path.Find('\\', 3), 16);
  EXPECT_EQ(path.Find("Tool"), 17);
  EXPECT_EQ(path.Find("tool"), -1);
  EXPECT_EQ(path.Find('x', 100), -1);
  // A negative start finds nothing, even though 'C' stands at index 0. Find does not clamp its
  // start to 0 the way Mid does.
  EXPECT_EQ(path.Find('C', -1), -1);
  // The argument is a set of characters and the earliest match of any of them wins: the space at
  // 10 comes before the dot at 25.
  EXPECT_EQ(path.FindOneOf(" ."), 10);
  EXPECT_EQ(path.ReverseFind('/'), -1);
}

TEST(String, EditsInPlace) {
  CString s("  \t Pen Touch \r\n");
  EXPECT_EQ(s.Trim(), "Pen Touch");
  // The argument is a set, not a prefix: x, x and y are removed one by one until 'h' stops the
  // loop, and the "xy" at the other end stays.
  EXPECT_EQ(CString("xxyhixy").TrimLeft("xy"), "hixy");
  EXPECT_EQ(CString("1.0...").TrimRight('.'), "1.0");
  EXPECT_EQ(CString(" \t ").Trim(), "");
  EXPECT_EQ(CString("**a*").Trim('*'), "a");
  EXPECT_EQ(CString("MiXeD 9").MakeUpper(), "MIXED 9");
  EXPECT_EQ(CString("MiXeD 9").MakeLower(), "mixed 9");

  struct {
    const char* text;
    const char* from;
    const char* to;
    // Number of replacements that Replace must return. It is 0 when the searched text is empty,
    // and a null replacement deletes the matches as an empty one does.
    int nCount;
    const char* expected;
  } const replaces[] = {
      {"a.b.c", ".", "::", 2, "a::b::c"},
      {"aaaa", "aa", "a", 2, "aa"},  // no overlaps, no second pass over the result
      {"abc", "b", "bb", 1, "abbc"},
      {"abc", "x", "y", 0, "abc"},
      {"abc", "", "y", 0, "abc"},
      {"abc", "abc", "", 1, ""},
      {"abc", "c", nullptr, 1, "ab"},
  };
  for (const auto& r : replaces) {
    CString t(r.text);
    EXPECT_EQ(t.Replace(r.from, r.to), r.nCount) << r.text;
    EXPECT_STREQ(t, r.expected);
  }

  CString u("banana");
  EXPECT_EQ(u.Replace('a', 'o'), 3);
  EXPECT_EQ(u, "bonono");
  EXPECT_EQ(u.Remove('o'), 3);
  EXPECT_EQ(u, "bnn");
  // Insert and Delete return the new length. "bnn" becomes "bann" (4), and an index past the end
  // appends, giving "bann!" (5).
  EXPECT_EQ(u.Insert(1, "a"), 4);
  EXPECT_EQ(u.Insert(99, '!'), 5);
  EXPECT_EQ(u, "bann!");
  // Only two characters remain from index 3, so a count of 10 removes "n!" and leaves length 3.
  // The next call starts past the end and changes nothing.
  EXPECT_EQ(u.Delete(3, 10), 3);
  EXPECT_EQ(u.Delete(7), 3);
  EXPECT_EQ(u, "ban");
}

TEST(String, BufferIsWritableAndReleaseSetsTheLength) {
  CString s;
  char* p = s.GetBuffer(MAX_PATH);
  std::strcpy(p, "\\\\?\\hid#vid_0eef");
  // Writing through the raw pointer does not update the stored length. Without an argument
  // ReleaseBuffer finds it by looking for the terminator that strcpy wrote, here after 16
  // characters.
  s.ReleaseBuffer();
  EXPECT_EQ(s, "\\\\?\\hid#vid_0eef");
  EXPECT_EQ(s.GetLength(), 16);

  CString t("abc");
  p = t.GetBuffer(10);
  EXPECT_STREQ(p, "abc");  // contents kept
  p[1] = 'X';
  // An explicit length cuts the text there: "aXc" becomes "aX".
  t.ReleaseBuffer(2);
  EXPECT_EQ(t, "aX");

  EXPECT_EQ(t.GetBuffer(0), t.GetString());  // no growth requested: same characters
  t.ReleaseBuffer();
  EXPECT_EQ(t, "aX");

  p = t.GetBufferSetLength(4);
  std::memcpy(p, "wxyz", 4);  // fills the buffer without a terminator of its own
  // No length is passed, so the terminator has to be found right behind the four copied bytes.
  // GetBufferSetLength must have put it there, as memcpy did not.
  t.ReleaseBuffer();
  EXPECT_EQ(t, "wxyz");

  // While this object lives, misuse is recorded as a stop that can be read back through Stops().
  platform::CVerifierCapture capture;
  t.GetBuffer(6);
  // One more than the 6 characters requested is misuse. It yields one stop, and the length is held
  // at 6.
  t.ReleaseBuffer(7);
  ASSERT_EQ(capture.Stops().size(), 1u);
  EXPECT_NE(capture.Stops()[0].find("ReleaseBuffer"), std::string::npos);
  EXPECT_EQ(t.GetLength(), 6);
}

TEST(String, OutOfRangeCharacterAccessStopsTheVerifier) {
  CString s("abc");
  EXPECT_EQ(s.GetAt(2), 'c');
  EXPECT_EQ(s[0], 'a');
  platform::CVerifierCapture capture;
  // Index 3 equals the length and is already out of range, although the terminator is stored
  // there. Valid indexes of "abc" are 0 to 2.
  EXPECT_EQ(s.GetAt(3), '\0');
  EXPECT_EQ(s[-1], '\0');
  s.SetAt(3, 'd');
  s.SetAt(-5, 'd');
  EXPECT_EQ(s, "abc");
  const auto stops = capture.Stops();
  // One stop for each of the four bad accesses, in call order: two reads, then two writes. That is
  // why stops[2] belongs to the first SetAt.
  ASSERT_EQ(stops.size(), 4u);
  EXPECT_NE(stops[0].find("CString::GetAt: index 3 out of range (length 3)"), std::string::npos)
      << stops[0];
  EXPECT_NE(stops[2].find("CString::SetAt"), std::string::npos) << stops[2];
}

// Stands in for a resource table that knows one ID. Returning false without touching text is how
// it reports an unknown ID.
bool LoadTestString(UINT nID, std::string& text) {
  if (nID != 7) return false;
  text = "Hardware Information";
  return true;
}

TEST(String, LoadStringUsesTheInstalledLoader) {
  CString s("kept");
  // This needs no loader to be installed yet. A failed load leaves the string as it was instead of
  // emptying it.
  EXPECT_FALSE(s.LoadString(7));
  EXPECT_EQ(s, "kept");

  platform::afx::SetStringLoader(&LoadTestString);
  EXPECT_FALSE(s.LoadString(8));
  EXPECT_EQ(s, "kept");
  EXPECT_TRUE(s.LoadString(7));
  EXPECT_EQ(s, "Hardware Information");
  // The loader is shared by all strings, so it is removed again for tests that run later.
  platform::afx::SetStringLoader(nullptr);
}

}  // namespace
