#include <gtest/gtest.h>

#include <vector>

#include "rovido/base/list/List.h"

namespace {

struct Item : cl2List {
  explicit Item(int v, int* deaths = nullptr) : value(v), deaths(deaths) {}
  ~Item() override {
    if (deaths) ++*deaths;
  }
  int value;
  int* deaths;
};

std::vector<int> Values(cl2List& list) {
  std::vector<int> out;
  for (cl2List* e = list.GetFirst(); e; e = e->GetAfter()) out.push_back(static_cast<Item*>(e)->value);
  return out;
}

TEST(ListTest, ListWithOnlyItsHead) {
  cl2List head;
  Item e(7);
  EXPECT_EQ(head.GetCount(), 0u);
  EXPECT_EQ(head.GetFirst(), nullptr);
  EXPECT_EQ(head.GetLast(), nullptr);
  EXPECT_EQ(head.GetAt(0), nullptr);
  EXPECT_EQ(head.Clean(true), 0u);
  EXPECT_EQ(head.SetAt(7, &e), 0u);
  EXPECT_EQ(Values(head), std::vector<int>{7});
}

TEST(ListTest, PlacingAndTakingTable) {
  cl2List head;
  Item a(1), b(2), c(3), d(4);
  head.SetLast(&a);
  head.SetLast(&b);
  head.SetFirst(&c);
  EXPECT_EQ(Values(head), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(head.SetAt(3, &d), 2u) << "an index equal to the count appends";
  EXPECT_EQ(Values(head), (std::vector<int>{3, 1, 2, 4}));
  EXPECT_EQ(head.SetAt(1, &d), 1u);
  EXPECT_EQ(Values(head), (std::vector<int>{3, 4, 1, 2}));
  // Operations called on any entry find the head.
  EXPECT_EQ(b.GetHead(), &head);
  EXPECT_EQ(b.GetCount(), 4u);
  EXPECT_EQ(a.GetLast(), &b);
  EXPECT_EQ(b.GetAt(0), &c);
  EXPECT_EQ(a.SetAfter(&c), &c);
  EXPECT_EQ(Values(head), (std::vector<int>{4, 1, 3, 2}));
  EXPECT_EQ(a.SetAfter(&a), nullptr);
  EXPECT_EQ(a.SetBefore(&b), &b);
  EXPECT_EQ(Values(head), (std::vector<int>{4, 2, 1, 3}));
  EXPECT_EQ(head.Remove(&a), &a);
  EXPECT_EQ(a.GetFlink(), nullptr);
  EXPECT_EQ(a.GetBlink(), nullptr);
  EXPECT_EQ(head.RemoveAt(1), &b);
  EXPECT_EQ(head.RemoveAt(9), nullptr);
  EXPECT_EQ(head.GetFirst(true), &d);
  EXPECT_EQ(head.GetLast(true), &c);
  EXPECT_EQ(head.GetCount(), 0u);
  EXPECT_EQ(c.SetLast(nullptr), &c) << "null stands for the entry itself";
  head.SetLast(&a);
  EXPECT_EQ(head.SetLast(&a), &a) << "already last";
  EXPECT_EQ(Values(head), std::vector<int>{1});
}

TEST(ListTest, CleaningDeletesFirstToLastAndCounts) {
  int deaths = 0;
  cl2List head;
  for (int i = 0; i < 5; ++i) head.SetLast(new Item(i, &deaths));
  EXPECT_EQ(head.CleanFrom(3u, true), 2u);
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(Values(head), (std::vector<int>{0, 1, 2}));
  cl2List* rest = head.GetFirst();
  EXPECT_EQ(head.CleanFrom(rest, false), 0u) << "only cut";
  EXPECT_EQ(head.GetCount(), 0u);
  EXPECT_EQ(rest->GetCount(), 2u) << "the cut part is a list of its own, headed by its first entry";
  EXPECT_EQ(head.CleanFrom(&head, true), 0u) << "the head has no predecessor";
  EXPECT_EQ(rest->Clean(true), 2u);
  EXPECT_EQ(deaths, 4);
  delete rest;
  EXPECT_EQ(deaths, 5);
  EXPECT_EQ(head.Clean(false), 0u);
  {
    Item gone(99, &deaths);
    head.SetLast(&gone);
  }
  EXPECT_EQ(head.GetCount(), 0u) << "an entry's destructor unlinks it";
}

}  // namespace
