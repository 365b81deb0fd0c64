// The one handle table: no value of one kind decodes as another, values keep
// their kind's range, and a stale value is refused.
#include "vlx/handletable.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vlx::handles::Form;
using vlx::handles::Table;

struct Kind {
  const char* name;
  Form form;
};

const Kind kKinds[] = {{"kernel", vlx::handles::kKernel},
                       {"window", vlx::handles::kWindow},
                       {"gdi", vlx::handles::kGdi},
                       {"menu", vlx::handles::kMenu},
                       {"global", vlx::handles::kGlobal},
                       {"registry key", vlx::handles::kRegKey},
                       {"service", vlx::handles::kService},
                       {"hook", vlx::handles::kHook}};

uint32_t IndexOf(const Form& f, uintptr_t v) {
  uint32_t index = 0, generation = 0;
  EXPECT_TRUE(vlx::handles::Decode(f, v, &index, &generation));
  return index;
}

TEST(HandleTable, NoValueOfOneKindDecodesAsAnother) {
  for (const Kind& a : kKinds)
    for (const Kind& b : kKinds) {
      if (&a == &b) continue;
      for (uint32_t index : {a.form.firstIndex, a.form.firstIndex + 1, a.form.firstIndex + 4097,
                             (1u << a.form.indexBits) - 1})
        for (uint32_t gen : {a.form.firstGeneration, 1u, 512u, 1023u}) {
          const uintptr_t v = vlx::handles::Encode(a.form, index, gen);
          uint32_t i, g;
          EXPECT_TRUE(vlx::handles::Decode(a.form, v, &i, &g)) << a.name;
          EXPECT_FALSE(vlx::handles::Decode(b.form, v, &i, &g)) << a.name << " value 0x" << std::hex << v
                                                                << " passes for " << b.name;
        }
    }
}

TEST(HandleTable, EachTableRefusesTheOtherKindsLiveValues) {
  std::vector<std::unique_ptr<Table<int>>> tables;
  std::vector<std::vector<uintptr_t>> values(std::size(kKinds));
  for (const Kind& k : kKinds) tables.push_back(std::make_unique<Table<int>>(k.form));
  for (size_t t = 0; t < tables.size(); ++t)
    for (int n = 0; n < 300; ++n) values[t].push_back(tables[t]->Insert(n));
  for (size_t a = 0; a < tables.size(); ++a)
    for (size_t b = 0; b < tables.size(); ++b)
      for (size_t n = 0; n < values[a].size(); ++n) {
        const uintptr_t v = values[a][n];
        if (a == b) {
          ASSERT_EQ(tables[b]->Lookup(v), static_cast<int>(n)) << kKinds[a].name;
        } else {
          ASSERT_FALSE(tables[b]->Lookup(v)) << kKinds[a].name << " value taken by " << kKinds[b].name;
          ASSERT_FALSE(tables[b]->Remove(v)) << kKinds[a].name << " value removed by " << kKinds[b].name;
        }
      }
}

TEST(HandleTable, ValuesKeepEachKindsDocumentedRange) {
  struct Case {
    const char* name;
    Form form;
    uintptr_t lowest;
  };
  const Case cases[] = {{"kernel", vlx::handles::kKernel, 4},
                        {"window", vlx::handles::kWindow, 0x400000},
                        {"gdi", vlx::handles::kGdi, 16 << 2},
                        {"menu", vlx::handles::kMenu, 0x100001},
                        {"global", vlx::handles::kGlobal, 7},
                        {"registry key", vlx::handles::kRegKey, 0x100007},
                        {"service", vlx::handles::kService, 0x200007},
                        {"hook", vlx::handles::kHook, 0x300007}};
  for (const Case& c : cases) {
    Table<int> t(c.form);
    const uintptr_t first = t.Insert(0);
    EXPECT_EQ(first & ~uintptr_t{vlx::handles::kGenerationMask << vlx::handles::kGenerationShift},
              vlx::handles::Encode(c.form, c.form.firstIndex, 0))
        << c.name;
    for (int n = 0; n < 2000; ++n) {
      const uintptr_t v = t.Insert(n);
      ASSERT_GE(v, c.lowest) << c.name;
      ASSERT_LE(v, 0xFFFFFFFFu) << c.name;
      if (n % 2) t.Remove(v);
    }
  }
  EXPECT_EQ(Table<int>(vlx::handles::kMenu).Insert(0), 0x100001u);
}

TEST(HandleTable, NoPredefinedRegistryRootDecodesAsAKey) {
  for (uintptr_t v = 0x80000000u; v < 0x80000010u; ++v) {
    uint32_t index, generation;
    EXPECT_FALSE(vlx::handles::Decode(vlx::handles::kRegKey, v, &index, &generation)) << std::hex << v;
  }
}

// A freed slot is taken again only once N slots are free (N of each kind),
// and its old value then names nothing.
TEST(HandleTable, StaleValuesAreRefusedAndSlotsWaitForNFrees) {
  for (const Kind& k : kKinds) {
    const size_t n = k.form.reuseAfterFree;
    Table<std::string> t(k.form);
    std::vector<uintptr_t> first;
    for (size_t i = 0; i < n; ++i) first.push_back(t.Insert("first " + std::to_string(i)));
    for (size_t i = 0; i + 1 < n; ++i) ASSERT_EQ(t.Remove(first[i]), "first " + std::to_string(i)) << k.name;
    const uintptr_t early = t.Insert("early");  // only N - 1 free: a fresh slot
    for (uintptr_t v : first) EXPECT_NE(IndexOf(k.form, early), IndexOf(k.form, v)) << k.name;

    ASSERT_EQ(t.Remove(first[n - 1]), "first " + std::to_string(n - 1)) << k.name;
    EXPECT_FALSE(t.Lookup(first[0])) << k.name;
    EXPECT_FALSE(t.Remove(first[0])) << k.name << ": removed twice";

    // N free now: the oldest is taken again.
    const uintptr_t again = t.Insert("again");
    EXPECT_EQ(IndexOf(k.form, again), IndexOf(k.form, first[0])) << k.name;
    EXPECT_NE(again, first[0]) << k.name;
    EXPECT_FALSE(t.Lookup(first[0])) << k.name << ": a stale value names the slot's new entry";
    EXPECT_EQ(t.Lookup(again), "again") << k.name;
    EXPECT_EQ(t.Lookup(early), "early") << k.name;
  }
}

TEST(HandleTable, AFullTableReusesAFreedSlotAtOnce) {
  const Form tiny{0, 3, 3, 1, 0, 256};  // indexes 1..7
  Table<int> t(tiny);
  std::vector<uintptr_t> v;
  for (int n = 0; n < 7; ++n) v.push_back(t.Insert(n));
  EXPECT_EQ(t.Insert(99), 0u);
  ASSERT_EQ(t.Remove(v[3]), 3);
  const uintptr_t reused = t.Insert(7);
  EXPECT_EQ(IndexOf(tiny, reused), IndexOf(tiny, v[3]));
  EXPECT_EQ(t.Lookup(reused), 7);
  EXPECT_FALSE(t.Lookup(v[3]));
  EXPECT_EQ(t.Insert(99), 0u);
}

TEST(HandleTable, GenerationsWrapWithinTheirRange) {
  struct Case {
    const char* name;
    Form form;
    size_t period;  // reuses of one slot before a value comes back
  };
  const Case cases[] = {{"from 0", vlx::handles::kKernel, 1024}, {"from 1", vlx::handles::kWindow, 1023}};
  for (const Case& c : cases) {
    Form one = c.form;
    one.reuseAfterFree = 1;
    Table<int> t(one);
    const uintptr_t start = t.Insert(0);
    uintptr_t v = start;
    std::set<uintptr_t> seen;
    for (size_t n = 1; n <= c.period; ++n) {
      seen.insert(v);
      t.Remove(v);
      v = t.Insert(static_cast<int>(n));
      uint32_t index, gen;
      ASSERT_TRUE(vlx::handles::Decode(one, v, &index, &gen)) << c.name;
      ASSERT_GE(gen, one.firstGeneration) << c.name;
    }
    EXPECT_EQ(seen.size(), c.period) << c.name;
    EXPECT_EQ(v, start) << c.name;
  }
}

TEST(HandleTable, FindIfGivesTheLiveValueOfTheEntryAsked) {
  Table<int> t(vlx::handles::kMenu);
  const uintptr_t a = t.Insert(1), b = t.Insert(2);
  EXPECT_EQ(t.FindIf([](int e) { return e == 2; }), b);
  t.Remove(b);
  EXPECT_EQ(t.FindIf([](int e) { return e == 2; }), 0u);
  EXPECT_EQ(t.FindIf([](int e) { return e == 1; }), a);
}

TEST(HandleTable, ManyThreadsWithManyHandlesEachSeeTheirOwn) {
  Table<std::pair<int, int>> t(vlx::handles::kKernel);
  constexpr int kThreads = 4, kPerThread = 50000;
  std::vector<std::vector<uintptr_t>> values(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id)
    threads.emplace_back([&, id] {
      auto& mine = values[id];
      for (int n = 0; n < kPerThread; ++n) mine.push_back(t.Insert({id, n}));
      for (int n = 0; n < kPerThread; n += 2) t.Remove(mine[n]);
      for (int n = 0; n < kPerThread; ++n) {
        auto e = t.Lookup(mine[n]);
        if (n % 2 == 0) {
          if (e) ADD_FAILURE() << "removed value still names an entry";
        } else if (!e || *e != std::make_pair(id, n)) {
          ADD_FAILURE() << "thread " << id << " lost entry " << n;
        }
      }
    });
  for (auto& th : threads) th.join();
  std::set<uintptr_t> all;
  for (auto& mine : values) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), size_t{kThreads} * kPerThread);
  EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
