// The record and the feed order of its checksum, against OpenSSL over the
// pieces as defined.
#include "dlc/dlc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "expected.h"
#include "oracle.h"

namespace dlc_checksum::testing {
namespace {

// Builds a record in which only the name and vesk_id vary: steam_id "123", rail_id "0", path
// "dlc/a", affects_checksum true, and an empty absolute path, so no file content is fed.
DLC make_dlc(const std::string& name, const std::string& vesk_id = "v1") {
  return DLC(name, "123", vesk_id, "0", "dlc/a", "", true);
}

// Feeds the pieces in checksum order: name, its decimal byte length, path, steam_id, rail_id,
// vesk_id, each dependency, each replace target, then the flag. The empty file content and the
// salt come last, inside expected. For make_dlc("n") the fed text is "n", "1", "dlc/a", "123",
// "0", "v1", "y".
std::string expected_without_file(const DLC& d) {
  std::vector<std::string> pieces = {
      d.name, std::to_string(d.name.size()), d.path, d.steam_id, d.rail_id, d.vesk_id};
  pieces.insert(pieces.end(), d.dependencies.begin(), d.dependencies.end());
  pieces.insert(pieces.end(), d.replace_targets.begin(), d.replace_targets.end());
  // The flag is the single byte "y" or "n", never empty, so it always adds one byte.
  pieces.push_back(d.affects_checksum ? "y" : "n");
  return expected(pieces, "", d);
}

TEST(DLCRecord, ConstructorKeepsTextsAsGiven) {
  const DLC empty("", "", "", "", "", "", false);
  // Every text given empty stays empty, with no default put in its place.
  for (const std::string* text : {&empty.name, &empty.steam_id, &empty.vesk_id, &empty.rail_id,
                                  &empty.path, &empty.absolute_path}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_FALSE(empty.affects_checksum);
  EXPECT_TRUE(empty.dependencies.empty());
  EXPECT_TRUE(empty.replace_targets.empty());

  const DLC full("n", "s", "v", "r", "p", "/a", true);
  EXPECT_EQ(full.name, "n");
  EXPECT_EQ(full.steam_id, "s");
  EXPECT_EQ(full.vesk_id, "v");
  EXPECT_EQ(full.rail_id, "r");
  EXPECT_EQ(full.path, "p");
  EXPECT_EQ(full.absolute_path, "/a");
  EXPECT_TRUE(full.affects_checksum);
}

// kSaltSize counts a terminating zero: every byte before it must be printable and identical across
// records whatever their fields.
TEST(DLCRecord, SaltIsTheSamePrintableConstantInEveryRecord) {
  const DLC first("", "", "", "", "", "", false);
  const DLC second("x", "y", "z", "1", "2", "3", true);
  EXPECT_EQ(salt_of(first), salt_of(second));
  EXPECT_EQ(first.salt[DLC::kSaltSize - 1], '\0');
  for (std::size_t i = 0; i + 1 < DLC::kSaltSize; ++i) {
    EXPECT_TRUE(std::isprint(static_cast<unsigned char>(first.salt[i]))) << "byte " << i;
  }
}

// Each setter replaces its whole list rather than appending, leaves the other list alone, and
// keeps duplicates.
TEST(DLCRecord, ListSettersReplaceWholeLists) {
  DLC dlc = make_dlc("n");
  dlc.set_dependencies({"a", "b"});
  dlc.set_dependencies({"c"});
  EXPECT_EQ(dlc.dependencies, StringList({"c"}));
  EXPECT_TRUE(dlc.replace_targets.empty());

  dlc.set_replace_targets({"t", "t"});
  EXPECT_EQ(dlc.dependencies, StringList({"c"}));
  EXPECT_EQ(dlc.replace_targets, StringList({"t", "t"}));

  dlc.set_dependencies({});
  EXPECT_TRUE(dlc.dependencies.empty());
}

TEST(DLCChecksum, MatchesOracleOverFeedOrder) {
  std::vector<DLC> records;
  records.emplace_back("", "", "", "", "", "", false);
  records.emplace_back("Season Pass", "0", "vesk-42", "0", "dlc/season", "", true);
  records.emplace_back("Ünïcode ☃", "123456", "", "", "", "", false);
  // The length argument keeps the embedded zero byte (nine bytes); the C-string constructor would
  // stop after "zero".
  records.back().set_dependencies({"base", std::string("zero\0byte", 9), "", "base"});
  records.back().set_replace_targets({"old-pack"});
  // A 1000-byte name feeds the length "1000". "undefined" and "null" are plain texts, not missing
  // values.
  records.emplace_back(std::string(1000, 'n'), "undefined", "v", "null", "p", "", true);
  records.back().set_replace_targets({"x", "y", "z"});

  for (const DLC& dlc : records) {
    const std::string checksum = dlc.checksum();
    EXPECT_EQ(checksum, expected_without_file(dlc)) << "name " << dlc.name;
    // The same record gives the same checksum on a second call, so checksum keeps no state between
    // calls.
    EXPECT_EQ(checksum, dlc.checksum()) << "repeatable";
    EXPECT_EQ(checksum.size(), 32u);
    EXPECT_EQ(checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(DLCChecksum, NameLengthIsDecimalByteCount) {
  // Three characters of two bytes each: the length fed is "6".
  const DLC two_byte("\u00e9\u00e9\u00e9", "", "", "", "", "", false);
  EXPECT_EQ(two_byte.checksum(), expected({"\u00e9\u00e9\u00e9", "6", "n"}, "", two_byte));

  const DLC empty_name("", "", "", "", "", "", false);
  // An empty name still feeds its length "0".
  EXPECT_EQ(empty_name.checksum(), expected({"0", "n"}, "", empty_name));

  const DLC twelve("abcdefghijkl", "", "", "", "", "", true);
  // A single piece equals separate pieces because MD5 sees only the concatenation: "abcdefghijkl"
  // has twelve bytes, so "12" follows, then "y".
  EXPECT_EQ(twelve.checksum(), expected({"abcdefghijkl12y"}, "", twelve));
}

// Pieces after the length are concatenated with no separator, so moving text
// across a boundary keeps the checksum; the flag is one byte of its own.
TEST(DLCChecksum, OnlyTheConcatenationAfterTheLengthCounts) {
  struct Case {
    const char* what;
    DLC left;
    DLC right;
    bool same;
  };
  auto with_lists = [](DLC dlc, StringList dependencies, StringList targets) {
    dlc.set_dependencies(std::move(dependencies));
    dlc.set_replace_targets(std::move(targets));
    return dlc;
  };
  // Left feeds rail "ab" then vesk "", right feeds "a" then "b": both give "ab". By contrast, name
  // "ab" gives "ab2" but name "a" with path "b" gives "a1b", because the length sits between them.
  const Case cases[] = {
      {"rail_id into vesk_id", DLC("n", "s", "", "ab", "p", "", true),
       DLC("n", "s", "b", "a", "p", "", true), true},
      {"vesk_id into first dependency",
       with_lists(DLC("n", "s", "vx", "r", "", "", true), {"y"}, {}),
       with_lists(DLC("n", "s", "v", "r", "", "", true), {"xy"}, {}), true},
      {"element split in two", with_lists(make_dlc("n"), {"abcd"}, {"t"}),
       with_lists(make_dlc("n"), {"ab", "cd"}, {"t"}), true},
      {"empty element added", with_lists(make_dlc("n"), {"a"}, {"t"}),
       with_lists(make_dlc("n"), {"a", ""}, {"", "t"}), true},
      {"dependency moved to replace targets", with_lists(make_dlc("n"), {"a", "b"}, {}),
       with_lists(make_dlc("n"), {"a"}, {"b"}), true},
      {"reordered elements", with_lists(make_dlc("n"), {"a", "b"}, {}),
       with_lists(make_dlc("n"), {"b", "a"}, {}), false},
      {"repeated element", with_lists(make_dlc("n"), {"a"}, {}),
       with_lists(make_dlc("n"), {"a", "a"}, {}), false},
      {"affects_checksum", DLC("n", "s", "v", "r", "p", "", true),
       DLC("n", "s", "v", "r", "p", "", false), false},
      {"text moved into name", DLC("ab", "", "", "", "", "", true),
       DLC("a", "", "", "", "b", "", true), false},
  };
  for (const Case& c : cases) {
    // Only equality of the two checksums is compared against the case's expectation, never the
    // checksum values themselves.
    EXPECT_EQ(c.left.checksum() == c.right.checksum(), c.same) << c.what;
  }
}

}  // namespace
}  // namespace dlc_checksum::testing
