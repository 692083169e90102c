#include "python/statement_cache.h"

#include <gtest/gtest.h>

#include "access/cr_record_set.h"
#include "sqlengine/sqlite_record_set.h"

namespace zbx {
namespace {

// The cache as the connection keeps it, over record sets alone.
struct TStatement {
  std::unique_ptr<TCRRecordSet> RecordSet;
};
using TStatementCache = zbx::TStatementCache<TStatement>;

TStatement Statement() { return TStatement{TSQLiteRecordSetClass::Instance().Create()}; }

// Gives one statement per text (a, b, c ...) and answers which texts Take then finds.
std::string Kept(TStatementCache& cache, std::string_view texts) {
  std::string found;
  for (char text : texts)
    if (cache.Take(std::string(1, text), {}).RecordSet) found += text;
  return found;
}

TEST(StatementCache, KeepsTheMostRecentlyGivenUpToItsCapacity) {
  const struct {
    size_t capacity;
    const char* given;  // in this order
    const char* kept;
  } cases[] = {
      {0, "abc", ""},
      {1, "abc", "c"},
      {2, "abc", "bc"},
      {3, "abc", "abc"},
      {2, "aab", "ab"},  // one statement per text: the second a is freed
  };
  for (const auto& c : cases) {
    TStatementCache cache(c.capacity);
    for (const char* text = c.given; *text; ++text) cache.Give(std::string(1, *text), {}, Statement());
    EXPECT_EQ(Kept(cache, "abc"), c.kept) << c.capacity << " " << c.given;
    EXPECT_EQ(cache.Count(), 0u);
  }
}

TEST(StatementCache, TakenStatementIsOutUntilGivenBack) {
  TStatementCache cache(4);
  cache.Give("a", {}, Statement());
  TStatement taken = cache.Take("a", {});
  ASSERT_TRUE(taken.RecordSet);
  EXPECT_FALSE(cache.Take("a", {}).RecordSet);
  TCRRecordSet* same = taken.RecordSet.get();
  cache.Give("a", {}, std::move(taken));
  EXPECT_EQ(cache.Take("a", {}).RecordSet.get(), same);
  EXPECT_EQ(cache.Hits, 2u);
}

TEST(StatementCache, OtherConditionsOrAClearingLetTheStatementGo) {
  TStatementCache cache(4);
  cache.Give("a", {1, 0, 0}, Statement());
  EXPECT_FALSE(cache.Take("a", {2, 0, 0}).RecordSet);  // the casts changed
  EXPECT_EQ(cache.Count(), 0u);
  cache.Give("b", {0, 1, 0}, Statement());
  EXPECT_FALSE(cache.Take("b", {0, 2, 0}).RecordSet);  // a table's columns changed
  // A statement prepared before a clearing comes back after it: it is not kept.
  const TStatementConditions before{0, 0, cache.Clearings()};
  cache.Clear();
  cache.Give("c", before, Statement());
  EXPECT_EQ(cache.Count(), 0u);
  cache.Give("c", {0, 0, cache.Clearings()}, Statement());
  EXPECT_EQ(cache.Count(), 1u);
}

TEST(StatementCache, SmallerCapacityLetsTheOldestGo) {
  TStatementCache cache(3);
  for (const char* text : {"a", "b", "c"}) cache.Give(text, {}, Statement());
  cache.SetCapacity(1);
  EXPECT_EQ(Kept(cache, "abc"), "c");
}

}  // namespace
}  // namespace zbx
