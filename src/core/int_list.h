#pragma once

// A list of 32-bit integers, each with an optional object reference, used for sets of row ids
// (see GetSQLInSetCond). It works like a string list of integers: it can keep itself sorted,
// then searches binary and handles duplicates as told, and it tells listeners before and
// after every change.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov {

class EIntListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a sorted list does with a value it already holds.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TIntList {
public:
    using TNotifyEvent = std::function<void(TIntList& Sender)>;

    TIntList() = default;
    // Copying would copy the listeners too; Assign copies the pairs only.
    TIntList(const TIntList&) = delete;
    TIntList& operator=(const TIntList&) = delete;
    TIntList(TIntList&&) = default;
    TIntList& operator=(TIntList&&) = default;
    ~TIntList() = default;

    int Count() const { return static_cast<int>(FValues.size()); }
    bool IsEmpty() const { return FValues.empty(); }
    // Grows by 4 up to 8 entries, by 16 up to 64 and by a quarter above. A capacity below
    // Count raises EIntListError.
    int Capacity() const { return FCapacity; }
    void SetCapacity(int AValue);
    // Takes effect only in a sorted list (an unsorted list accepts every value). Default:
    // ignore.
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
    bool Sorted() const { return FSorted; }
    // Switching on sorts the list (duplicates already held stay).
    void SetSorted(bool AValue);
    // Fired before and after each change; inside BeginUpdate/EndUpdate only once each, before
    // the first change and at the outermost EndUpdate, and not at all when nothing changed.
    void SetOnChange(TNotifyEvent AEvent) { FOnChange = std::move(AEvent); }
    void SetOnChanging(TNotifyEvent AEvent) { FOnChanging = std::move(AEvent); }

    // Index outside the list: EIntListError "Index out of range". Setting a value in a
    // sorted list: "Insert not allowed in sorted list".
    std::int32_t Items(int AIndex) const;
    void SetItems(int AIndex, std::int32_t AValue);
    // The list never owns or frees its objects.
    void* Objects(int AIndex) const;
    void SetObjects(int AIndex, void* AObject);
    std::span<const std::int32_t> Values() const { return FValues; }

    // Unsorted: appends. Sorted: inserts at the place Find gives; an equal value is ignored
    // (its index returned), accepted, or refused with "Duplicate Integer". Returns the index.
    int Add(std::int32_t AValue);
    int AddObject(std::int32_t AValue, void* AObject);
    void Append(std::int32_t AValue) { Add(AValue); }
    // Adds every pair of `AIntList` by the rules of Add.
    void AddIntegers(const TIntList& AIntList);
    // The pairs of `ASource` instead of the own ones (own Sorted and Duplicates apply).
    void Assign(const TIntList& ASource);
    void BeginUpdate();
    void EndUpdate();
    void Clear();
    void Delete(int AIndex);
    // Same values in the same order; objects do not count.
    bool Equals(const TIntList& AIntList) const;
    // Exchange and Move would break the order of a sorted list, so there they raise "Insert
    // not allowed in sorted list" and change nothing.
    void Exchange(int AIndex1, int AIndex2);
    void Move(int ACurIndex, int ANewIndex);
    // True when the value is held. `AIndex` is its first index, or where it would be
    // inserted. Binary search in a sorted list; an unsorted list is searched from the start
    // and gives Count as the insertion place.
    bool Find(std::int32_t AValue, int& AIndex) const;
    // First index of the value, -1 when absent.
    int IndexOf(std::int32_t AValue) const;
    int IndexOfObject(const void* AObject) const;
    // Index 0..Count. A sorted list raises "Insert not allowed in sorted list".
    void Insert(int AIndex, std::int32_t AValue);
    void InsertObject(int AIndex, std::int32_t AValue, void* AObject);
    // Values ascending; objects travel with their values; equal values keep their order.
    void Sort();

    // Stream form: each value as 4 bytes little-endian, no count. Loading replaces the list
    // by every complete 4-byte value (added by the rules of Add); a shorter rest is ignored.
    void LoadFromStream(std::istream& AStream);
    void SaveToStream(std::ostream& AStream) const;
    // File form: one decimal value per line, lines ended by CR LF, UTF-16 little-endian
    // without byte-order mark. Loading accepts CR, LF or CR LF, a byte-order mark, blanks
    // around a value and empty lines; any other line raises EIntListError and leaves the list
    // as it was. A file that cannot be read or written raises std::system_error.
    void LoadFromFile(const std::filesystem::path& AFileName);
    void SaveToFile(const std::filesystem::path& AFileName) const;

private:
    void Changing();
    void Changed();
    void CheckIndex(int AIndex, int ALimit) const;
    void CheckNotSorted() const;
    void InsertItem(int AIndex, std::int32_t AValue, void* AObject);
    void Grow();
    void ReplaceBy(const std::vector<std::int32_t>& AValues);

    std::vector<std::int32_t> FValues;
    std::vector<void*> FObjects;
    int FCapacity = 0;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
    bool FSorted = false;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
    TNotifyEvent FOnChange;
    TNotifyEvent FOnChanging;
};

// An SQL condition that a row's field is one of the ids: empty for no ids, otherwise
// "(FIELD IN (1,2,3))", with a new " OR FIELD IN (" group after every 1499 values because the
// database accepts at most 1500 values in one IN list. Only integers go into the text, so no
// outside data can reach the statement through it. The field name comes from the program and
// must be a plain SQL identifier, optionally qualified ("r.id"); anything else raises
// std::invalid_argument.
std::string GetSQLInSetCond(std::span<const std::int32_t> AIDs, std::string_view AFieldName);
std::string GetSQLInSetCond(const TIntList& AIDs, std::string_view AFieldName);

}  // namespace ov
