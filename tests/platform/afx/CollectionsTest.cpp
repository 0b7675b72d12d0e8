// The arrays (insert, remove, growth, aliasing, bounds) and the pointer list (both directions,
// removal while iterating, insertion at every place, searches, misuse of positions).
#include <afxcoll.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/Fatal.h"

namespace {

// Checks the pointer, string and object arrays and the pointer list by comparing their whole
// contents after each group of edits. The stored pointers aim into g_values, so P turns a digit
// into a pointer, V turns it back, and a null shows as -1. Values and Contents flatten a
// collection into such digits, which makes the expected vectors easy to read. Misuse runs under a
// CVerifierCapture, whose recorded stops are then counted and searched for the operation's name.
int g_values[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
void* P(int n) { return &g_values[n]; }
int V(const void* p) { return p == nullptr ? -1 : *static_cast<const int*>(p); }

std::vector<int> Values(const CPtrArray& array) {
  std::vector<int> values;
  for (INT_PTR i = 0; i < array.GetSize(); ++i) values.push_back(V(array[i]));
  return values;
}

TEST(PtrArray, InsertsRemovesAndGrows) {
  CPtrArray array;
  for (int n = 0; n < 5; ++n) EXPECT_EQ(array.Add(P(n)), n);
  EXPECT_EQ(array.GetUpperBound(), 4);

  // Two copies of 9 push 2, 3 and 4 up by two places; RemoveAt(1, 3) then takes out 1, 9 and 9
  // together.
  array.InsertAt(2, P(9), 2);
  EXPECT_EQ(Values(array), (std::vector<int>{0, 1, 9, 9, 2, 3, 4}));
  array.RemoveAt(1, 3);
  EXPECT_EQ(Values(array), (std::vector<int>{0, 2, 3, 4}));
  // This leaves three elements, so the insertion at 5 has to fill indexes 3 and 4 and ends with a
  // size of 6.
  array.RemoveAt(3);
  array.InsertAt(5, P(7));  // past the end: the gap is filled with nulls
  EXPECT_EQ(Values(array), (std::vector<int>{0, 2, 3, -1, -1, 7}));
  array.SetAt(3, P(8));
  array.ElementAt(4) = P(6);
  array[0] = P(1);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3, 8, 6, 7}));

  array.SetSize(2);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2}));
  // SetSize adds a null at index 2, and SetAtGrow(4) adds another at 3 before it stores its
  // pointer at 4.
  array.SetSize(3);
  array.SetAtGrow(4, P(5));
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, -1, -1, 5}));

  CPtrArray other;
  other.Add(P(0));
  other.Add(P(9));
  array.InsertAt(1, &other);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 0, 9, 2, -1, -1, 5}));
  array.SetSize(2);
  // The result is the index of the first appended element, here the old size 2. The source grows
  // during the call, so only its first two elements may be copied.
  EXPECT_EQ(array.Append(array), 2);  // appending to itself doubles it
  EXPECT_EQ(Values(array), (std::vector<int>{1, 0, 1, 0}));
  // Copy comes before RemoveAll so that the last check shows other holding its own elements.
  other.Copy(array);
  array.RemoveAll();
  EXPECT_TRUE(array.IsEmpty());
  EXPECT_EQ(array.GetUpperBound(), -1);
  EXPECT_EQ(Values(other), (std::vector<int>{1, 0, 1, 0}));
}

// Each case gets a fresh array 0, 1, 2 and must record exactly one stop and leave the contents
// alone. The stop names the start index even when the count is at fault: RemoveAt(2, 2) would need
// index 3 of a three-element array, yet it reports index 2.
TEST(PtrArray, BadIndexesStopTheVerifierAndChangeNothing) {
  const struct {
    const char* operation;
    std::function<void(CPtrArray&)> call;
  } cases[] = {
      {"CPtrArray::GetAt: index -1 out of range (size 3)", [](CPtrArray& a) { EXPECT_EQ(a.GetAt(-1), nullptr); }},
      {"CPtrArray::GetAt: index 3 out of range", [](CPtrArray& a) { EXPECT_EQ(std::as_const(a)[3], nullptr); }},
      {"CPtrArray::SetAt: index 3", [](CPtrArray& a) { a.SetAt(3, P(9)); }},
      {"CPtrArray::ElementAt: index 5", [](CPtrArray& a) { a[5] = P(9); }},
      {"CPtrArray::RemoveAt: index 2", [](CPtrArray& a) { a.RemoveAt(2, 2); }},
      {"CPtrArray::RemoveAt: index 3", [](CPtrArray& a) { a.RemoveAt(3); }},
      {"CPtrArray::RemoveAt: index 0", [](CPtrArray& a) { a.RemoveAt(0, -1); }},
      {"CPtrArray::InsertAt: index -1", [](CPtrArray& a) { a.InsertAt(-1, P(9)); }},
      {"CPtrArray::InsertAt: index 1", [](CPtrArray& a) { a.InsertAt(1, nullptr, 0); }},
      {"CPtrArray::SetAtGrow: index -2", [](CPtrArray& a) { a.SetAtGrow(-2, P(9)); }},
      {"CPtrArray::SetSize: index -1", [](CPtrArray& a) { a.SetSize(-1); }},
  };
  for (const auto& c : cases) {
    CPtrArray array;
    for (int n = 0; n < 3; ++n) array.Add(P(n));
    platform::CVerifierCapture capture;
    c.call(array);
    const auto stops = capture.Stops();
    ASSERT_EQ(stops.size(), 1u) << c.operation;
    EXPECT_NE(stops[0].find(c.operation), std::string::npos) << stops[0];
    EXPECT_EQ(Values(array), (std::vector<int>{0, 1, 2})) << c.operation;
  }
}

TEST(StringArray, HoldsValuesIncludingCopiesOfItsOwnElements) {
  CStringArray names;
  EXPECT_EQ(names.Add("COM1"), 0);
  EXPECT_EQ(names.Add(CString("COM2")), 1);
  names.InsertAt(0, "USB");
  names.ElementAt(2) += "!";
  names.SetAtGrow(40, names[0]);  // the source moves when the array grows
  // The argument refers to an element that the insertion itself shifts, so its value has to
  // survive the move. With 41 elements before and three copies of COM1 in front, the size becomes
  // 44, and the old indexes 0, 2 and 40 move to 3, 5 and 43.
  names.InsertAt(0, names[1], 3);
  ASSERT_EQ(names.GetSize(), 44);
  EXPECT_EQ(names[0], "COM1");
  EXPECT_EQ(names[2], "COM1");
  EXPECT_EQ(names[3], "USB");
  EXPECT_EQ(names.GetAt(5), "COM2!");
  EXPECT_TRUE(names[6].IsEmpty());
  EXPECT_EQ(names[43], "USB");

  platform::CVerifierCapture capture;
  EXPECT_TRUE(names.GetAt(44).IsEmpty());
  names[-1] = "lost";
  EXPECT_TRUE(std::as_const(names)[-1].IsEmpty());  // the stand-in element is reset each time
  // One stop each for GetAt(44), the write to -1 and the const read of -1.
  ASSERT_EQ(capture.Stops().size(), 3u);
  EXPECT_NE(capture.Stops()[0].find("CStringArray::GetAt: index 44"), std::string::npos);
}

// The collections are themselves CObjects, so they serve as the stored elements. They live on the
// stack, which works because CObArray does not delete what it points to.
TEST(ObArray, HoldsObjectsAndEveryCollectionHasItsRecord) {
  CObArray objects;
  CPtrArray pointers;
  CStringArray strings;
  CPtrList list;
  objects.Add(&pointers);
  objects.Add(&strings);
  objects.Add(&list);
  EXPECT_TRUE(objects[0]->IsKindOf(RUNTIME_CLASS(CPtrArray)));
  EXPECT_FALSE(objects[0]->IsKindOf(RUNTIME_CLASS(CObArray)));
  EXPECT_TRUE(objects[2]->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_STREQ(objects[1]->GetRuntimeClass()->m_lpszClassName, "CStringArray");
  EXPECT_STREQ(objects[2]->GetRuntimeClass()->m_lpszClassName, "CPtrList");
  EXPECT_EQ(CRuntimeClass::FromName("CObArray"), RUNTIME_CLASS(CObArray));
  EXPECT_EQ(DYNAMIC_DOWNCAST(CPtrList, objects[2]), &list);
}

// Reads the list both ways and checks that the links and the count agree.
std::vector<int> Contents(const CPtrList& list) {
  std::vector<int> forward;
  // GetNext returns the element at pos and moves pos on; after the tail pos becomes NULL, which
  // ends the loop.
  for (POSITION pos = list.GetHeadPosition(); pos != NULL;) forward.push_back(V(list.GetNext(pos)));
  std::vector<int> backward;
  for (POSITION pos = list.GetTailPosition(); pos != NULL;) backward.push_back(V(list.GetPrev(pos)));
  // Reversing the backward walk must give the forward one, so a node whose two links disagree with
  // its neighbours is caught here.
  EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), forward);
  EXPECT_EQ(list.GetCount(), static_cast<INT_PTR>(forward.size()));
  EXPECT_EQ(list.IsEmpty(), forward.empty());
  if (!forward.empty()) {
    EXPECT_EQ(V(list.GetHead()), forward.front());
    EXPECT_EQ(V(list.GetTail()), forward.back());
  }
  return forward;
}

// Gives each test a fresh list 1, 2, 3, 4, 5, 6, in which the value n sits at index n - 1.
class PtrList : public ::testing::Test {
 protected:
  PtrList() {
    for (int n = 1; n <= 6; ++n) m_list.AddTail(P(n));
  }
  CPtrList m_list{10};
};

TEST_F(PtrList, RemovesWhileIterating) {
  for (POSITION pos = m_list.GetHeadPosition(); pos != NULL;) {
    // The position is saved because GetNext moves pos to the following node. Removing the saved
    // node then leaves pos valid; removing first would leave the loop standing on a node that is
    // gone.
    const POSITION current = pos;
    if (V(m_list.GetNext(pos)) % 2 == 0) m_list.RemoveAt(current);
  }
  EXPECT_EQ(Contents(m_list), (std::vector<int>{1, 3, 5}));

  for (POSITION pos = m_list.GetTailPosition(); pos != NULL;) {
    const POSITION current = pos;
    if (V(m_list.GetPrev(pos)) != 3) m_list.RemoveAt(current);
  }
  EXPECT_EQ(Contents(m_list), (std::vector<int>{3}));
  m_list.RemoveAt(m_list.GetHeadPosition());
  EXPECT_EQ(Contents(m_list), std::vector<int>{});
  // An emptied list must take a new node as both head and tail, which Contents checks from both
  // ends.
  m_list.AddHead(P(4));
  EXPECT_EQ(Contents(m_list), (std::vector<int>{4}));
}

TEST_F(PtrList, InsertsAtEveryPlace) {
  // Positions name nodes, not indexes, so these three stay good while other nodes are inserted
  // around them.
  const POSITION head = m_list.GetHeadPosition();
  const POSITION tail = m_list.GetTailPosition();
  const POSITION third = m_list.FindIndex(2);
  EXPECT_EQ(V(m_list.GetAt(m_list.InsertBefore(head, P(0)))), 0);
  m_list.InsertAfter(tail, P(7));
  m_list.InsertBefore(third, P(8));
  m_list.InsertAfter(third, P(9));
  m_list.InsertBefore(NULL, P(5));  // NULL: at the head
  m_list.InsertAfter(NULL, P(2));   // NULL: at the tail
  EXPECT_EQ(Contents(m_list), (std::vector<int>{5, 0, 1, 2, 8, 3, 9, 4, 5, 6, 7, 2}));

  // The saved positions still find their nodes: third is the old 3 and becomes 0, head is the old
  // 1 and becomes 9. GetHead refers to the present first node, the 5, which becomes 1.
  m_list.SetAt(third, P(0));
  m_list.GetAt(head) = P(9);
  m_list.GetHead() = P(1);
  m_list.AddHead(P(3));
  EXPECT_EQ(Contents(m_list), (std::vector<int>{3, 1, 0, 9, 2, 8, 0, 9, 4, 5, 6, 7, 2}));
}

TEST_F(PtrList, FindsByValueAndIndex) {
  m_list.AddTail(P(3));
  const POSITION first = m_list.Find(P(3));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, m_list.FindIndex(2));
  // The search begins after the given position, so starting from the first 3 finds the one at the
  // tail, and starting from the tail finds nothing.
  const POSITION second = m_list.Find(P(3), first);
  EXPECT_EQ(second, m_list.GetTailPosition());
  EXPECT_EQ(m_list.Find(P(3), second), nullptr);
  EXPECT_EQ(m_list.Find(P(0)), nullptr);

  // With seven elements, 6 is the last good index; 7 and -1 must give NULL without a fault.
  struct {
    INT_PTR nIndex;
    int expected;
  } const indexes[] = {{0, 1}, {5, 6}, {6, 3}, {7, -1}, {-1, -1}};
  for (const auto& c : indexes) {
    const POSITION pos = m_list.FindIndex(c.nIndex);
    EXPECT_EQ(pos == NULL ? -1 : V(m_list.GetAt(pos)), c.expected) << c.nIndex;
  }
}

TEST_F(PtrList, TakesFromBothEndsAndJoinsLists) {
  EXPECT_EQ(V(m_list.RemoveHead()), 1);
  EXPECT_EQ(V(m_list.RemoveTail()), 6);
  EXPECT_EQ(Contents(m_list), (std::vector<int>{2, 3, 4, 5}));

  CPtrList other;
  other.AddTail(P(8));
  other.AddTail(P(9));
  // The joined elements keep their order, so the front reads 8, 9 and not 9, 8.
  m_list.AddHead(&other);
  m_list.AddTail(&other);
  EXPECT_EQ(Contents(m_list), (std::vector<int>{8, 9, 2, 3, 4, 5, 8, 9}));
  EXPECT_EQ(Contents(other), (std::vector<int>{8, 9}));
  // The source is the list being lengthened, so each join must stop at the length it had at the
  // start: 2 elements become 4, then 8.
  other.AddTail(&other);
  other.AddHead(&other);
  EXPECT_EQ(Contents(other), (std::vector<int>{8, 9, 8, 9, 8, 9, 8, 9}));

  while (!m_list.IsEmpty()) m_list.RemoveTail();
  EXPECT_EQ(Contents(m_list), std::vector<int>{});
  other.RemoveAll();
  EXPECT_EQ(Contents(other), std::vector<int>{});
  other.AddTail(P(1));
  EXPECT_EQ(Contents(other), (std::vector<int>{1}));
}

TEST_F(PtrList, MisusedPositionsAndEmptyListsStopTheVerifier) {
  CPtrList other;
  // A live node of another list: a NULL test alone cannot tell it from a good position. The end of
  // the test checks that its 9 was neither changed nor removed.
  const POSITION foreign = other.AddTail(P(9));
  CPtrList empty;
  platform::CVerifierCapture capture;

  POSITION pos = NULL;
  EXPECT_EQ(m_list.GetNext(pos), nullptr);
  EXPECT_EQ(pos, nullptr);
  pos = foreign;
  m_list.GetPrev(pos);
  EXPECT_EQ(pos, nullptr);  // a caller's loop ends
  m_list.SetAt(foreign, P(0));
  m_list.RemoveAt(foreign);
  EXPECT_EQ(m_list.InsertAfter(foreign, P(0)), nullptr);
  EXPECT_EQ(m_list.Find(P(1), foreign), nullptr);
  EXPECT_EQ(empty.RemoveHead(), nullptr);
  EXPECT_EQ(empty.RemoveTail(), nullptr);
  EXPECT_EQ(std::as_const(empty).GetHead(), nullptr);
  // GetTail returns a reference here, so even on an empty list the write needs somewhere to go,
  // and the list must still be empty afterwards.
  empty.GetTail() = P(1);
  CPtrList badBlocks(0);

  const auto stops = capture.Stops();
  // Stops are kept in call order, one for each misuse from GetNext to the constructor with block
  // size 0, which is why stops[6] is RemoveHead and stops[10] the block size.
  ASSERT_EQ(stops.size(), 11u);
  EXPECT_NE(stops[0].find("CPtrList::GetNext: NULL position"), std::string::npos) << stops[0];
  EXPECT_NE(stops[1].find("CPtrList::GetPrev: position does not belong to this list"),
            std::string::npos) << stops[1];
  EXPECT_NE(stops[6].find("CPtrList::RemoveHead: the list is empty"), std::string::npos);
  EXPECT_NE(stops[10].find("block size 0"), std::string::npos) << stops[10];
  EXPECT_EQ(Contents(m_list), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Contents(other), (std::vector<int>{9}));
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
