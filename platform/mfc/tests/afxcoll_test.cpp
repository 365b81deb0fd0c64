// The collection classes: lists and arrays walk the same both ways after every
// change, and misused positions or indexes fail clearly without changing them.
#include "afx/afxcoll.h"

#include <gtest/gtest.h>

#include <functional>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

template <typename List>
std::wstring Forward(const List& list) {
  // Each element here is one character, so the joined text shows both order and count.
  std::wstring out;
  // GetNext returns the element at pos and moves pos on, to null after the tail.
  for (POSITION pos = list.GetHeadPosition(); pos;) out += list.GetNext(pos);
  return out;
}

template <typename List>
std::wstring Backward(const List& list) {
  std::wstring out;
  // The reverse walk checks the backward links apart from the forward ones.
  for (POSITION pos = list.GetTailPosition(); pos;) out += list.GetPrev(pos);
  return out;
}

// Each step changes the list; after it both walks must agree with the count.
TEST(CListTest, InsertRemoveAndWalkTable) {
  CStringList list;
  struct Step {
    const char* what;
    std::function<void()> run;
    const wchar_t* want;
  };
  // Holds the position of "b" from the first step until "remove at b"; after that it is stale and
  // no step uses it.
  POSITION b = nullptr;
  // Adding the list to itself copies only the elements present when the call starts: "a<b" becomes
  // "a<ba<b", and prepending then doubles that to twelve.
  const Step steps[] = {
      {"add tail", [&] { list.AddTail(L"b"); b = list.AddTail(L"c"); b = list.Find(L"b"); }, L"bc"},
      {"add head", [&] { list.AddHead(L"a"); }, L"abc"},
      {"insert after b", [&] { list.InsertAfter(b, L"B"); }, L"abBc"},
      {"insert before b", [&] { list.InsertBefore(b, L"<"); }, L"a<bBc"},
      {"insert before null = head", [&] { list.InsertBefore(nullptr, L"0"); }, L"0a<bBc"},
      {"insert after null = tail", [&] { list.InsertAfter(nullptr, L"z"); }, L"0a<bBcz"},
      {"remove at b", [&] { list.RemoveAt(b); }, L"0a<Bcz"},
      {"remove head", [&] { EXPECT_STREQ(list.RemoveHead(), L"0"); }, L"a<Bcz"},
      {"remove tail", [&] { EXPECT_STREQ(list.RemoveTail(), L"z"); }, L"a<Bc"},
      {"set at index 2", [&] { list.SetAt(list.FindIndex(2), L"b"); }, L"a<bc"},
      {"remove the tail by position", [&] { list.RemoveAt(list.GetTailPosition()); }, L"a<b"},
      {"append itself", [&] { list.AddTail(&list); }, L"a<ba<b"},
      {"prepend itself", [&] { list.AddHead(&list); }, L"a<ba<ba<ba<b"},
      {"remove all", [&] { list.RemoveAll(); }, L""},
      {"reuse after remove all", [&] { list.AddTail(L"x"); }, L"x"},
  };
  // Both walks are compared after every step, so a broken forward or backward link shows up at the
  // step that broke it.
  for (const auto& s : steps) {
    s.run();
    std::wstring want = s.want;
    EXPECT_EQ(Forward(list), want) << s.what;
    EXPECT_EQ(Backward(list), std::wstring(want.rbegin(), want.rend())) << s.what;
    EXPECT_EQ(list.GetCount(), static_cast<INT_PTR>(want.size())) << s.what;
    EXPECT_EQ(list.IsEmpty(), want.empty()) << s.what;
    // Head and tail are read only on a non-empty list, since GetHead throws on an empty one.
    if (!want.empty()) {
      EXPECT_EQ(list.GetHead()[0], want.front()) << s.what;
      EXPECT_EQ(list.GetTail()[0], want.back()) << s.what;
    }
  }
}

TEST(CListTest, FindAndFindIndex) {
  CStringList list;
  for (const wchar_t* s : {L"u1", L"u2", L"u1", L"u3"}) list.AddTail(s);
  POSITION first = list.Find(L"u1");
  ASSERT_NE(first, nullptr);
  // A start position makes the search begin after it, so the second "u1" is found at index 2 and a
  // search after that one finds nothing.
  POSITION second = list.Find(L"u1", first);
  EXPECT_EQ(second, list.FindIndex(2));
  EXPECT_EQ(list.Find(L"u1", second), nullptr);
  EXPECT_EQ(list.Find(L"U1"), nullptr);  // exact, as the original's element comparison
  // FindIndex takes indexes 0 to GetCount() - 1; both 4 and -1 give null rather than throwing.
  EXPECT_EQ(list.FindIndex(4), nullptr);
  EXPECT_EQ(list.FindIndex(-1), nullptr);
  EXPECT_STREQ(list.GetAt(list.FindIndex(3)), L"u3");

  // Pointer lists compare by address: Find(&y) gives the position AddTail returned.
  CPtrList ptrs;
  int x = 0, y = 0;
  ptrs.AddTail(&x);
  POSITION py = ptrs.AddTail(&y);
  EXPECT_EQ(ptrs.Find(&y), py);
  EXPECT_EQ(ptrs.GetAt(py), &y);
}

TEST(CListTest, MisusedPositionsFailClearly) {
  CStringList list, other;
  POSITION a = list.AddTail(L"a");
  POSITION foreign = other.AddTail(L"o");
  list.AddTail(L"b");
  list.RemoveAt(a);  // a is now stale
  // Stale positions and positions of another list throw std::invalid_argument on reads, removals
  // and inserts alike.
  EXPECT_THROW(list.GetAt(a), std::invalid_argument);
  EXPECT_THROW(list.RemoveAt(a), std::invalid_argument);
  EXPECT_THROW(list.GetAt(foreign), std::invalid_argument);
  EXPECT_THROW(list.InsertAfter(foreign, L"x"), std::invalid_argument);
  POSITION none = nullptr;
  // GetNext takes pos by reference, so a named null position is needed; it throws as well.
  EXPECT_THROW(list.GetNext(none), std::invalid_argument);
  EXPECT_EQ(Forward(list), L"b");  // nothing changed
  EXPECT_EQ(Forward(other), L"o");
  list.RemoveAll();
  EXPECT_THROW(list.GetHead(), std::invalid_argument);
  EXPECT_THROW(list.RemoveTail(), std::invalid_argument);
}

TEST(CArrayTest, InsertRemoveAndGrowTable) {
  CArray<int, int> arr;
  auto text = [&] {
    std::string s;
    for (INT_PTR i = 0; i < arr.GetSize(); ++i) s += std::to_string(arr[i]) + ",";
    return s;
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    const char* want;
  };
  // Inserting past the end pads with zeros: at size 5, InsertAt(6, 5) stores 0 at index 5 and 5 at
  // index 6, and SetAtGrow does the same; inserting arr[5] into arr itself must copy the value
  // first, giving three 2s.
  const Step steps[] = {
      {"add", [&] { EXPECT_EQ(arr.Add(1), 0); EXPECT_EQ(arr.Add(2), 1); }, "1,2,"},
      {"insert at 1", [&] { arr.InsertAt(1, 9); }, "1,9,2,"},
      {"insert 2 copies at 0", [&] { arr.InsertAt(0, 7, 2); }, "7,7,1,9,2,"},
      {"insert beyond the end grows", [&] { arr.InsertAt(6, 5); }, "7,7,1,9,2,0,5,"},
      {"remove 2 at 1", [&] { arr.RemoveAt(1, 2); }, "7,9,2,0,5,"},
      {"set at", [&] { arr.SetAt(3, 4); }, "7,9,2,4,5,"},
      {"element at", [&] { arr.ElementAt(0) = 6; }, "6,9,2,4,5,"},
      {"set at grow", [&] { arr.SetAtGrow(6, 8); }, "6,9,2,4,5,0,8,"},
      {"set size shrinks", [&] { arr.SetSize(3); }, "6,9,2,"},
      {"append itself", [&] { EXPECT_EQ(arr.Append(arr), 3); }, "6,9,2,6,9,2,"},
      {"insert an element of itself", [&] { arr.InsertAt(0, arr[5], 3); }, "2,2,2,6,9,2,6,9,2,"},
      {"remove all", [&] { arr.RemoveAll(); }, ""},
  };
  for (const auto& s : steps) {
    s.run();
    EXPECT_EQ(text(), s.want) << s.what;
    // GetUpperBound is always GetCount() - 1, which is -1 for an empty array.
    EXPECT_EQ(arr.GetCount(), arr.GetUpperBound() + 1) << s.what;
  }
}

TEST(CArrayTest, OutOfRangeFailsAndChangesNothing) {
  CStringArray names;
  names.Add(L"Next");
  names.Add(L"Back");
  EXPECT_THROW(names.GetAt(2), std::out_of_range);
  EXPECT_THROW(names[-1], std::out_of_range);
  EXPECT_THROW(names.SetAt(2, L"x"), std::out_of_range);
  // RemoveAt(1, 2) on two elements would run one past the end, so it throws rather than removing
  // the one element it could.
  EXPECT_THROW(names.RemoveAt(1, 2), std::out_of_range);
  EXPECT_THROW(names.RemoveAt(-1), std::out_of_range);
  EXPECT_THROW(names.InsertAt(-1, L"x"), std::out_of_range);
  EXPECT_THROW(names.SetSize(-1), std::out_of_range);
  ASSERT_EQ(names.GetSize(), 2);
  EXPECT_STREQ(names[1], L"Back");

  CStringArray copy;
  copy.Copy(names);
  // Inserting the whole array at index 1 gives Next, Next, Back, Back.
  copy.InsertAt(1, &names);
  EXPECT_EQ(copy.GetSize(), 4);
  EXPECT_STREQ(copy[1], L"Next");
  EXPECT_STREQ(copy[3], L"Back");

  CPtrArray ptrs;
  int v = 3;
  ptrs.Add(&v);
  EXPECT_EQ(*static_cast<int*>(ptrs[0]), 3);
}

}  // namespace
