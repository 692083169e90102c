// The shared vector reader: records under sections, one-record-per-line files, Wycheproof groups
// and flags, missing files and the sample of a long suite.
#include <gtest/gtest.h>

#include "support/vector_file.h"

namespace zbx::test {
namespace {

// Records before any section have an empty section. Hex decodes a value to bytes, Where gives the
// file and line of the record, and Get on an absent key throws std::out_of_range.
TEST(VectorRunner, RecordsUnderSections) {
  auto records = ReadVectorFile("runner_sections.rsp");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].section, "");
  EXPECT_EQ(records[0].Get("Len"), "0");
  EXPECT_EQ(records[1].section, "L = 32");
  EXPECT_EQ(records[1].Get("Msg"), "00");
  EXPECT_EQ(records[1].Hex("MD"), (std::vector<uint8_t>{0x6e, 0x34}));
  EXPECT_EQ(records[2].section, "L = 64");
  EXPECT_EQ(records[2].Get("COUNT"), "7");
  // The value keeps an equals sign that sits inside it.
  EXPECT_EQ(records[2].Get("Text"), "a = b");
  EXPECT_EQ(records[2].Where(), "runner_sections.rsp:16");
  EXPECT_THROW(records[2].Get("absent"), std::out_of_range);
}

// Each line is split at ':' into the named fields, and an empty field stays an empty string.
// Giving two names for lines of three fields throws std::runtime_error.
TEST(VectorRunner, OneRecordPerLine) {
  auto records = ReadLineVectorFileAt(TestFilePath("vectors/runner_lines.txt"), ':', {"password", "salt", "hash"});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Get("password"), "abc");
  EXPECT_EQ(records[1].Get("salt"), "");
  EXPECT_EQ(records[1].Get("hash"), "ff");
  EXPECT_THROW(ReadLineVectorFileAt(TestFilePath("vectors/runner_lines.txt"), ':', {"a", "b"}), std::runtime_error);
}

// The group's fields leave out "tests", which are parsed into cases instead. Each case's result
// maps to Valid, Invalid or Acceptable, and its flags and comment are kept.
TEST(VectorRunner, WycheproofGroupsAndFlags) {
  WycheproofFile file = ReadWycheproofFileAt(TestFilePath("vectors/runner_wycheproof.json"));
  EXPECT_EQ(file.algorithm, "AES-GCM");
  EXPECT_EQ(file.numberOfTests, 3);
  ASSERT_EQ(file.groups.size(), 2u);
  EXPECT_EQ(file.groups[0].fields.at("keySize").get<int>(), 128);
  EXPECT_FALSE(file.groups[0].fields.contains("tests"));
  ASSERT_EQ(file.groups[0].tests.size(), 2u);
  const WycheproofCase& first = file.groups[0].tests[0];
  EXPECT_EQ(first.tcId, 1);
  EXPECT_TRUE(first.Valid());
  EXPECT_TRUE(first.flags.empty());
  EXPECT_EQ(first.Hex("key"), (std::vector<uint8_t>{0x5b, 0x96}));
  const WycheproofCase& second = file.groups[0].tests[1];
  EXPECT_TRUE(second.Invalid());
  EXPECT_TRUE(second.HasFlag("ModifiedTag"));
  EXPECT_FALSE(second.HasFlag("Pseudorandom"));
  EXPECT_TRUE(file.groups[1].tests[0].Acceptable());
  EXPECT_EQ(file.groups[1].tests[0].comment, "short IV");
}

// A missing file, or a missing environment variable for VectorPackagePath, throws
// std::runtime_error.
TEST(VectorRunner, MissingFilesFail) {
  EXPECT_THROW(ReadVectorFile("no_such_file.txt"), std::runtime_error);
  EXPECT_THROW(ReadWycheproofFileAt(TestFilePath("vectors/no_such_file.json")), std::runtime_error);
  EXPECT_THROW(VectorPackagePath("ZBX_NO_SUCH_VECTOR_FOLDER", "x"), std::runtime_error);
}

TEST(VectorRunner, SampleKeepsFirstAndLast) {
  std::vector<int> records;
  for (int i = 0; i < 23; ++i) records.push_back(i);
  // Every fifth record from index 0 is kept, and then the last one (22) is added when the step
  // missed it.
  EXPECT_EQ(SampleRecords(records, 5), (std::vector<int>{0, 5, 10, 15, 20, 22}));
  EXPECT_EQ(SampleRecords(records, 1), records);
  // A list shorter than the step keeps its first and last items, and an empty list stays empty.
  EXPECT_EQ(SampleRecords(std::vector<int>{4, 9}, 5), (std::vector<int>{4, 9}));
  EXPECT_EQ(SampleRecords(std::vector<int>{}, 5), std::vector<int>{});
}

}  // namespace
}  // namespace zbx::test
