/*
 * Tests for TIntList and GetSQLInSetCond. TIntList is a list of 32-bit integers, each with an
 * optional object pointer. It can be kept sorted under a duplicate policy, announces changes
 * through events, and reads and writes binary streams and UTF-16 text files. GetSQLInSetCond turns
 * ids into SQL IN conditions. Most checks copy the values out with values(), build lists with
 * fill(), and match the exact message of EIntListError with expectListError.
 */
#include "core/int_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/school_db.h"

namespace ov {
namespace {

using namespace std::string_literals;

// Copies the values into a vector so EXPECT_EQ can compare and print them.
std::vector<std::int32_t> values(const TIntList& list) {
    return {list.Values().begin(), list.Values().end()};
}

// Goes through Add, so the list's sorted and duplicate rules apply to every item.
void fill(TIntList& list, std::initializer_list<std::int32_t> items) {
    for (const std::int32_t v : items) {
        list.Add(v);
    }
}

// Runs `action` and expects EIntListError with exactly `message`.
template <class Action>
void expectListError(Action action, const std::string& message) {
    try {
        action();
        // A missing exception records a failure but lets the test go on. Another exception type is
        // not caught here and fails the test from outside.
        ADD_FAILURE() << "no EIntListError, expected \"" << message << "\"";
    } catch (const EIntListError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// UTF-16 little endian of an ASCII text.
std::string utf16(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) {
        // Each ASCII byte is followed by a zero byte, which is UTF-16LE only for characters below
        // 0x80.
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// --- Adding, sorting, duplicates -------------------------------------------------------------

TEST(IntList, UnsortedListAppendsEveryValue) {
    TIntList list;
    EXPECT_TRUE(list.IsEmpty());
    // An unsorted Add returns the new last index and keeps the duplicate 5.
    EXPECT_EQ(list.Add(5), 0);
    EXPECT_EQ(list.Add(1), 1);
    EXPECT_EQ(list.Add(5), 2);
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{5, 1, 5}));
    EXPECT_EQ(list.IndexOf(5), 0);
    EXPECT_EQ(list.IndexOf(9), -1);
}

TEST(IntList, SortedListInsertsInOrderAndIgnoresDuplicatesByDefault) {
    TIntList list;
    list.SetSorted(true);
    // A sorted Add returns where the value lands: 30 at 0, 10 before it at 0, 20 between them at
    // 1, and -5 at 0.
    EXPECT_EQ(list.Add(30), 0);
    EXPECT_EQ(list.Add(10), 0);
    EXPECT_EQ(list.Add(20), 1);
    EXPECT_EQ(list.Add(-5), 0);
    // The list is now -5 10 20 30, so 20 is found at 2 and not added again.
    EXPECT_EQ(list.Add(20), 2) << "the index of the value already held";
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{-5, 10, 20, 30}));
}

TEST(IntList, SortedListWithDuplicateErrorRefusesAndKeepsTheList) {
    TIntList list;
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupError);
    fill(list, {1, 2});
    expectListError([&] { list.Add(2); }, "Duplicate Integer");
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 2}));
}

TEST(IntList, SortedListAcceptingDuplicatesKeepsThem) {
    TIntList list;
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupAccept);
    fill(list, {2, 1, 2, 2});
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 2, 2, 2}));
    int index = -1;
    // In 1 2 2 2, Find reports index 1, the first of the equal values.
    EXPECT_TRUE(list.Find(2, index));
    EXPECT_EQ(index, 1) << "Find gives the first of equal values";
}

TEST(IntList, UnsortedListAcceptsDuplicatesWhateverTheSetting) {
    TIntList list;
    list.SetDuplicates(TDuplicates::dupError);
    fill(list, {1, 1});
    // The duplicate setting takes effect only in a sorted list.
    EXPECT_EQ(list.Count(), 2);
}

TEST(IntList, FindGivesTheInsertionPlace) {
    TIntList list;
    list.SetSorted(true);
    fill(list, {10, 20, 30});
    int index = -1;
    // On a miss, Find gives the insertion place: 25 goes between 20 and 30 at 2, 5 at 0, and 99 at
    // 3, the count.
    EXPECT_FALSE(list.Find(25, index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find(5, index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(list.Find(99, index));
    EXPECT_EQ(index, 3);
    EXPECT_TRUE(list.Find(30, index));
    EXPECT_EQ(index, 2);
}

TEST(IntList, FindInAnUnsortedListSearchesEveryValue) {
    TIntList list;
    fill(list, {30, 10, 20});
    int index = -1;
    // An unsorted Find compares value by value. A miss gives the count, 3.
    EXPECT_TRUE(list.Find(20, index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find(15, index));
    EXPECT_EQ(index, 3);
}

TEST(IntList, SwitchingSortedOnSortsAndObjectsTravel) {
    TIntList list;
    int a = 0;
    int b = 0;
    int c = 0;
    list.AddObject(3, &c);
    list.AddObject(1, &a);
    list.AddObject(2, &b);
    // Turning sorting on sorts the values already held, and each object moves with its value.
    list.SetSorted(true);
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(list.Objects(0), &a);
    EXPECT_EQ(list.Objects(1), &b);
    EXPECT_EQ(list.Objects(2), &c);
    EXPECT_EQ(list.IndexOfObject(&c), 2);
    EXPECT_EQ(list.IndexOfObject(nullptr), -1);
}

TEST(IntList, SortKeepsEqualValuesInTheirOrder) {
    TIntList list;
    int first = 0;
    int second = 0;
    list.AddObject(2, &first);
    list.AddObject(1, nullptr);
    list.AddObject(2, &second);
    // The sort is stable: the two 2s keep their order after the 1 moves in front.
    list.Sort();
    EXPECT_EQ(list.Objects(1), &first);
    EXPECT_EQ(list.Objects(2), &second);
}

// --- Errors ----------------------------------------------------------------------------------

TEST(IntList, SortedListRefusesPlacedValues) {
    TIntList list;
    fill(list, {1, 2, 3});
    list.SetSorted(true);
    // In a sorted list every call that places a value at a given index is refused with the same
    // message, Exchange and Move included.
    expectListError([&] { list.Insert(0, 9); }, "Insert not allowed in sorted list");
    expectListError([&] { list.SetItems(0, 9); }, "Insert not allowed in sorted list");
    expectListError([&] { list.Exchange(0, 2); }, "Insert not allowed in sorted list");
    expectListError([&] { list.Move(0, 2); }, "Insert not allowed in sorted list");
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(IntList, IndexOutsideTheListIsRefused) {
    TIntList list;
    fill(list, {1, 2});
    const std::string message = "Index out of range";
    // Reading, writing, deleting, exchanging and moving accept 0 to Count-1. Insert also accepts
    // Count, shown below.
    expectListError([&] { list.Items(2); }, message);
    expectListError([&] { list.Items(-1); }, message);
    expectListError([&] { list.SetItems(2, 0); }, message);
    expectListError([&] { list.Objects(2); }, message);
    expectListError([&] { list.SetObjects(-1, nullptr); }, message);
    expectListError([&] { list.Delete(2); }, message);
    expectListError([&] { list.Insert(3, 0); }, message);
    expectListError([&] { list.Insert(-1, 0); }, message);
    expectListError([&] { list.Exchange(0, 2); }, message);
    expectListError([&] { list.Move(2, 0); }, message);
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 2}));
    list.Insert(2, 3);  // the end is a place to insert
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(IntList, ErrorsAreStandardExceptions) {
    TIntList list;
    // EXPECT_THROW with std::exception shows that EIntListError can be caught as std::exception.
    EXPECT_THROW(list.Delete(0), std::exception);
}

// --- Placing values --------------------------------------------------------------------------

TEST(IntList, InsertDeleteExchangeAndMoveCarryTheObjects) {
    TIntList list;
    int x = 0;
    int y = 0;
    list.AddObject(1, &x);
    list.AddObject(2, &y);
    list.Add(3);
    list.InsertObject(0, 0, nullptr);  // 0 1 2 3
    list.Exchange(1, 3);               // 0 3 2 1
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{0, 3, 2, 1}));
    EXPECT_EQ(list.Objects(3), &x);
    list.Move(3, 0);  // 1 0 3 2
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 0, 3, 2}));
    EXPECT_EQ(list.Objects(0), &x);
    list.Move(0, 3);  // 0 3 2 1
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{0, 3, 2, 1}));
    EXPECT_EQ(list.Objects(3), &x);
    EXPECT_EQ(list.Objects(2), &y);
    // Delete removes the value and its object together, so &y is no longer found.
    list.Delete(2);
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{0, 3, 1}));
    EXPECT_EQ(list.IndexOfObject(&y), -1);
    list.SetItems(1, 7);
    EXPECT_EQ(list.Items(1), 7);
}

TEST(IntList, EqualsComparesValuesInOrderOnly) {
    TIntList a;
    TIntList b;
    int o = 0;
    fill(a, {1, 2});
    b.AddObject(1, &o);
    b.Add(2);
    // Equals ignores objects but requires the same count and the same values in the same order.
    EXPECT_TRUE(a.Equals(b));
    b.Exchange(0, 1);
    EXPECT_FALSE(a.Equals(b));
    b.Add(3);
    EXPECT_FALSE(a.Equals(b));
}

TEST(IntList, AssignAndAddIntegersFollowTheTargetsRules) {
    TIntList source;
    fill(source, {3, 1, 3, 2});
    TIntList target;
    target.SetSorted(true);
    target.Add(99);
    // Assign drops the 99 and adds the source through the target's rules, so the sorted,
    // duplicate-ignoring target holds 1 2 3. AddIntegers then finds only values already held.
    target.Assign(source);
    EXPECT_EQ(values(target), (std::vector<std::int32_t>{1, 2, 3}));
    target.AddIntegers(source);
    EXPECT_EQ(values(target), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(IntList, ListAddedToItselfDoublesAndAssignedToItselfStays) {
    TIntList list;
    fill(list, {1, 2, 3, 4, 5});
    // Adding the list to itself appends exactly the five values it had before, then stops.
    // Assigning it to itself leaves all ten.
    list.AddIntegers(list);
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
    list.Assign(list);
    EXPECT_EQ(list.Count(), 10);
}

TEST(IntList, CapacityGrowsInSteps) {
    TIntList list;
    std::vector<int> capacities;
    for (int i = 0; i < 100; ++i) {
        list.Add(i);
        if (capacities.empty() || capacities.back() != list.Capacity()) {
            capacities.push_back(list.Capacity());
        }
    }
    // Growth traced from the recorded capacities: steps of 4 up to 12, then 16 up to 76, then a
    // quarter of the capacity, 76 + 19 = 95 and 95 + 23 = 118.
    EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
    // A capacity below the 100 values held is refused, with the number in the message. Clear drops
    // the capacity to 0.
    expectListError([&] { list.SetCapacity(99); }, "List capacity out of bounds (99)");
    list.SetCapacity(100);
    EXPECT_EQ(list.Capacity(), 100);
    list.Clear();
    EXPECT_EQ(list.Capacity(), 0);
}

// --- Change events ---------------------------------------------------------------------------

class IntListEvents : public ::testing::Test {
protected:
    void SetUp() override {
        // Each handler logs the count at the moment it runs, so the log shows the size before and
        // after each change.
        list_.SetOnChanging([this](TIntList& sender) {
            log_.push_back("changing:" + std::to_string(sender.Count()));
        });
        list_.SetOnChange([this](TIntList& sender) {
            log_.push_back("change:" + std::to_string(sender.Count()));
        });
    }
    TIntList list_;
    std::vector<std::string> log_;
};

TEST_F(IntListEvents, EachChangeIsAnnouncedAndReported) {
    list_.Add(1);
    // OnChanging runs before the change, with count 0; OnChange runs after it, with count 1.
    EXPECT_EQ(log_, (std::vector<std::string>{"changing:0", "change:1"}));
    log_.clear();
    list_.Delete(0);
    EXPECT_EQ(log_, (std::vector<std::string>{"changing:1", "change:0"}));
}

TEST_F(IntListEvents, BracketsReportOnceAndNestedBracketsCount) {
    list_.BeginUpdate();
    list_.Add(1);
    list_.BeginUpdate();
    list_.Add(2);
    list_.EndUpdate();
    list_.Add(3);
    // Inside a bracket only the first change is announced. OnChange waits for the outermost
    // EndUpdate and then reports the final count once.
    EXPECT_EQ(log_, (std::vector<std::string>{"changing:0"}));
    list_.EndUpdate();
    EXPECT_EQ(log_, (std::vector<std::string>{"changing:0", "change:3"}));
}

TEST_F(IntListEvents, NothingChangedNothingReported) {
    list_.BeginUpdate();
    list_.EndUpdate();
    list_.Clear();
    list_.EndUpdate();  // one too many is harmless
    list_.SetSorted(true);
    list_.Add(1);
    // The calls above only have to go through; from here the log must stay empty for the ignored
    // duplicate Add.
    log_.clear();
    list_.Add(1);  // ignored duplicate
    EXPECT_TRUE(log_.empty());
}

TEST_F(IntListEvents, AssignReportsOnce) {
    TIntList source;
    fill(source, {1, 2, 3});
    list_.Add(9);
    log_.clear();
    list_.Assign(source);
    // Assign announces with the old count 1 and reports once with the new count 3.
    EXPECT_EQ(log_, (std::vector<std::string>{"changing:1", "change:3"}));
}

TEST_F(IntListEvents, RefusedDuplicateInsideAnOperationClosesTheBracket) {
    list_.SetSorted(true);
    list_.SetDuplicates(TDuplicates::dupError);
    TIntList source;
    fill(source, {1, 1});
    // The second 1 is refused after the first was added. The update bracket opened for the call
    // must still be closed, so the plain Add below fires both events normally, 1 to 2.
    EXPECT_THROW(list_.AddIntegers(source), EIntListError);
    log_.clear();
    list_.Add(5);
    EXPECT_EQ(log_, (std::vector<std::string>{"changing:1", "change:2"}));
}

// --- Stream and file forms -------------------------------------------------------------------

TEST(IntListStream, ValuesAsFourBytesLittleEndian) {
    TIntList list;
    fill(list, {1, -2, 0x01020304});
    std::ostringstream out(std::ios::binary);
    list.SaveToStream(out);
    // Each value is four bytes, lowest first: 1 is 01 00 00 00, -2 is FE FF FF FF, and 0x01020304
    // is 04 03 02 01.
    EXPECT_EQ(out.str(), "\x01\x00\x00\x00\xFE\xFF\xFF\xFF\x04\x03\x02\x01"s);
}

TEST(IntListStream, RoundTripReplacesTheListAndIgnoresAShortRest) {
    TIntList list;
    const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    fill(list, {highest, lowest, 0, -1, 7});
    std::ostringstream out(std::ios::binary);
    list.SaveToStream(out);

    TIntList loaded;
    fill(loaded, {42});
    // Three trailing bytes make no full value and are skipped. The 42 held before is replaced, not
    // kept.
    std::istringstream in(out.str() + "\x09\x09\x09"s, std::ios::binary);
    loaded.LoadFromStream(in);
    EXPECT_EQ(values(loaded), (std::vector<std::int32_t>{highest, lowest, 0, -1, 7}));
}

TEST(IntListStream, LoadingIntoASortedListSortsAndDropsDuplicates) {
    TIntList loaded;
    loaded.SetSorted(true);
    // The stream holds 3, 1 and 3. The sorted list keeps 1 and 3.
    std::istringstream in("\x03\0\0\0\x01\0\0\0\x03\0\0\0"s, std::ios::binary);
    loaded.LoadFromStream(in);
    EXPECT_EQ(values(loaded), (std::vector<std::int32_t>{1, 3}));
}

TEST(IntListStream, RefusedDuplicateLeavesTheListAsItWas) {
    TIntList list;
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupError);
    fill(list, {42});
    std::istringstream in("\x03\0\0\0\x03\0\0\0"s, std::ios::binary);
    // The second 3 is refused, and the list returns to its previous contents: a load is all or
    // nothing.
    EXPECT_THROW(list.LoadFromStream(in), EIntListError);
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{42}));
}

TEST(IntListFile, SavedAsUtf16LinesWithoutByteOrderMark) {
    test::TempDir dir;
    const auto file = dir.path() / "ids.txt";
    TIntList list;
    fill(list, {12, -3});
    list.SaveToFile(file);
    // Each line ends in CRLF, the last one included, and no byte order mark is written.
    EXPECT_EQ(test::readFile(file), utf16("12\r\n-3\r\n"));

    TIntList loaded;
    loaded.LoadFromFile(file);
    EXPECT_TRUE(loaded.Equals(list));
}

TEST(IntListFile, EmptyListIsAnEmptyFile) {
    test::TempDir dir;
    const auto file = dir.path() / "ids.txt";
    TIntList list;
    list.SaveToFile(file);
    EXPECT_EQ(test::readFile(file), "");
    fill(list, {1});
    // Loading an empty file clears the list.
    list.LoadFromFile(file);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(IntListFile, LoadingAcceptsEveryLineEndAndAByteOrderMark) {
    test::TempDir dir;
    const auto file = dir.path() / "ids.txt";
    // Accepts CR, LF and CRLF line ends, skips an empty line, trims the spaces around 4, reads a
    // last line without an end, and skips the FF FE mark.
    writeBytes(file, "\xFF\xFE"s + utf16("1\r2\n3\r\n\r\n 4 \n5"));
    TIntList list;
    list.LoadFromFile(file);
    EXPECT_EQ(values(list), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
}

TEST(IntListFile, LineThatIsNoIntegerLeavesTheListAsItWas) {
    test::TempDir dir;
    const auto file = dir.path() / "ids.txt";
    TIntList list;
    fill(list, {42});
    for (const std::string& bytes :
         {utf16("1\r\nzwei\r\n"), utf16("1\r\n2147483648\r\n"), utf16("1.5\r\n"),
          utf16("1\r\n") + "\x31\x04"s /* a Cyrillic letter */}) {
        writeBytes(file, bytes);
        EXPECT_THROW(list.LoadFromFile(file), EIntListError);
        EXPECT_EQ(values(list), (std::vector<std::int32_t>{42}));
    }
}

TEST(IntListFile, MissingFileRaises) {
    test::TempDir dir;
    TIntList list;
    // File errors come as std::system_error, not EIntListError.
    EXPECT_THROW(list.LoadFromFile(dir.path() / "missing.txt"), std::system_error);
    EXPECT_THROW(list.SaveToFile(dir.path() / "no" / "such" / "dir.txt"), std::system_error);
}

// --- GetSQLInSetCond -------------------------------------------------------------------------

std::vector<std::int32_t> range(std::int32_t from, std::int32_t count) {
    // Gives count consecutive ids starting at from; range(1, 3) is 1, 2, 3.
    std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        ids[static_cast<std::size_t>(i)] = from + i;
    }
    return ids;
}

// Sizes of the IN lists of a condition, in order.
std::vector<std::size_t> groupSizes(const std::string& condition) {
    std::vector<std::size_t> sizes;
    std::size_t pos = 0;
    // Counts the commas of each list up to its closing parenthesis and adds one. This works
    // because the values hold no commas or parentheses.
    while ((pos = condition.find(" IN (", pos)) != std::string::npos) {
        pos += 5;
        const std::size_t end = condition.find(')', pos);
        sizes.push_back(static_cast<std::size_t>(
                            std::count(condition.begin() + static_cast<std::ptrdiff_t>(pos),
                                       condition.begin() + static_cast<std::ptrdiff_t>(end), ',')) +
                        1);
    }
    return sizes;
}

TEST(GetSQLInSetCond, EmptyListGivesNoCondition) {
    TIntList none;
    // No ids give an empty string rather than "IN ()".
    EXPECT_EQ(GetSQLInSetCond(none, "tn_id"), "");
}

TEST(GetSQLInSetCond, SmallListIsOneGroupInParentheses) {
    TIntList ids;
    fill(ids, {5, -7, 2147483647});
    // The whole condition is wrapped in parentheses, and a qualified field name is kept as given.
    EXPECT_EQ(GetSQLInSetCond(ids, "tn_id"), "(tn_id IN (5,-7,2147483647))");
    EXPECT_EQ(GetSQLInSetCond(ids, "r.tn_id"), "(r.tn_id IN (5,-7,2147483647))");
}

TEST(GetSQLInSetCond, NoGroupExceeds1499Values) {
    EXPECT_EQ(groupSizes(GetSQLInSetCond(range(1, 1499), "ID")), (std::vector<std::size_t>{1499}));
    const std::string two = GetSQLInSetCond(range(1, 1500), "ID");
    // 1500 ids split into groups of 1499 and 1.
    EXPECT_EQ(groupSizes(two), (std::vector<std::size_t>{1499, 1}));
    // Groups are joined with OR inside the single outer pair of parentheses.
    EXPECT_NE(two.find(",1499) OR ID IN (1500))"), std::string::npos) << two.substr(0, 40);
    EXPECT_EQ(two.rfind("(ID IN (1,2,", 0), 0u);
    EXPECT_EQ(groupSizes(GetSQLInSetCond(range(1, 2998), "ID")),
              (std::vector<std::size_t>{1499, 1499}));
    // 2999 ids need a third group: 1499 + 1499 + 1.
    EXPECT_EQ(groupSizes(GetSQLInSetCond(range(1, 2999), "ID")),
              (std::vector<std::size_t>{1499, 1499, 1}));
}

TEST(GetSQLInSetCond, FieldNameMustBeAPlainIdentifier) {
    const std::vector<std::int32_t> ids{1};
    // Refused: empty names, a leading digit, punctuation, spaces, quotes, comments, wildcards, and
    // more than one dot or a dot at either end.
    for (const char* bad : {"", "1id", "id;", "id) OR (1=1", "a.b.c", ".id", "id.", "\"ID\"",
                            "tn id", "id--", "t.*"}) {
        EXPECT_THROW(GetSQLInSetCond(ids, bad), std::invalid_argument) << bad;
    }
    EXPECT_THROW(GetSQLInSetCond(std::vector<std::int32_t>{}, "x;y"), std::invalid_argument)
        << "a bad name is refused even without ids";
    // A dollar sign inside the name is accepted.
    EXPECT_EQ(GetSQLInSetCond(ids, "RDB$DB_KEY"), "(RDB$DB_KEY IN (1))");
}

}  // namespace
}  // namespace ov
