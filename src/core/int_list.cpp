/*
 * Implements TIntList as two parallel vectors, values and object pointers, kept at equal length by
 * every mutator. FCapacity is bookkeeping separate from the vectors' own capacity. Each mutator
 * calls Changing before and Changed after altering data; BeginUpdate and EndUpdate count nesting,
 * so a bracket reports a change once. Sorted mode makes Find binary and turns positional edits
 * into errors. Loading builds a complete list aside before replacing the current one. The file
 * also provides the binary stream form, a UTF-16 text form, and GetSQLInSetCond, which splits ids
 * into IN groups.
 */
#include "core/int_list.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <numeric>
#include <system_error>

#include "core/record_functions.h"
#include "core/text_functions.h"

namespace ov {
namespace {

// One group holds at most this many values. For example, 3000 ids become groups of 1499, 1499 and
// 2.
constexpr std::size_t kMaxInListValues = 1499;

// Keeps BeginUpdate/EndUpdate paired when an operation inside the bracket raises.
class UpdateBracket {
public:
    explicit UpdateBracket(TIntList& list) : list_(list) { list_.BeginUpdate(); }
    ~UpdateBracket() { list_.EndUpdate(); }
    UpdateBracket(const UpdateBracket&) = delete;
    UpdateBracket& operator=(const UpdateBracket&) = delete;

private:
    TIntList& list_;
};

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The first character must be an ASCII letter; the rest may be letters, digits, '_' or '$'. An
// empty name is rejected.
bool isPlainIdentifier(std::string_view name) {
    if (name.empty() || !isLetter(name[0])) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$';
    });
}

bool isFieldName(std::string_view name) {
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) {
        return isPlainIdentifier(name);
    }
    // Only the first dot splits the name, so "a.b.c" fails because '.' is not allowed in the
    // second part, and "r." fails because that part is empty.
    return isPlainIdentifier(name.substr(0, dot)) && isPlainIdentifier(name.substr(dot + 1));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open '" + path.string() + "'");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot read '" + path.string() + "'");
    }
    return bytes;
}

}  // namespace

// Outside a bracket, every change notifies. Inside one, only the first change notifies and sets
// FChangedInUpdate, which tells EndUpdate to fire Changed once.
void TIntList::Changing() {
    if (FUpdateCount == 0) {
        if (FOnChanging) {
            FOnChanging(*this);
        }
    } else if (!FChangedInUpdate) {
        FChangedInUpdate = true;
        if (FOnChanging) {
            FOnChanging(*this);
        }
    }
}

void TIntList::Changed() {
    if (FUpdateCount == 0 && FOnChange) {
        FOnChange(*this);
    }
}

void TIntList::BeginUpdate() {
    ++FUpdateCount;
}

// An EndUpdate without a matching BeginUpdate is ignored, so the count never goes below zero.
void TIntList::EndUpdate() {
    if (FUpdateCount == 0) {
        return;
    }
    --FUpdateCount;
    if (FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        Changed();
    }
}

void TIntList::CheckIndex(int AIndex, int ALimit) const {
    if (AIndex < 0 || AIndex > ALimit) {
        throw EIntListError("Index out of range");
    }
}

void TIntList::CheckNotSorted() const {
    if (FSorted) {
        throw EIntListError("Insert not allowed in sorted list");
    }
}

void TIntList::SetCapacity(int AValue) {
    // Both vectors reserve the same size, so later inserts up to FCapacity do not reallocate
    // either of them.
    if (AValue < Count()) {
        throw EIntListError("List capacity out of bounds (" + std::to_string(AValue) + ")");
    }
    FValues.reserve(static_cast<std::size_t>(AValue));
    FObjects.reserve(static_cast<std::size_t>(AValue));
    FCapacity = AValue;
}

// Traced from 0, the capacity goes 4, 8, 12, then 28, 44, 60, 76, then 95 (76 / 4 = 19).
void TIntList::Grow() {
    int delta = 4;
    if (FCapacity > 64) {
        delta = FCapacity / 4;
    } else if (FCapacity > 8) {
        delta = 16;
    }
    SetCapacity(FCapacity + delta);
}

void TIntList::SetSorted(bool AValue) {
    if (AValue != FSorted) {
        // Sort runs while FSorted is still false, because Sort returns at once for a list already
        // marked sorted.
        if (AValue) {
            Sort();
        }
        FSorted = AValue;
    }
}

std::int32_t TIntList::Items(int AIndex) const {
    CheckIndex(AIndex, Count() - 1);
    return FValues[static_cast<std::size_t>(AIndex)];
}

void TIntList::SetItems(int AIndex, std::int32_t AValue) {
    CheckNotSorted();
    CheckIndex(AIndex, Count() - 1);
    Changing();
    FValues[static_cast<std::size_t>(AIndex)] = AValue;
    Changed();
}

void* TIntList::Objects(int AIndex) const {
    CheckIndex(AIndex, Count() - 1);
    return FObjects[static_cast<std::size_t>(AIndex)];
}

void TIntList::SetObjects(int AIndex, void* AObject) {
    CheckIndex(AIndex, Count() - 1);
    Changing();
    FObjects[static_cast<std::size_t>(AIndex)] = AObject;
    Changed();
}

// No index check happens here. InsertObject and AddObject supply an index between 0 and Count.
void TIntList::InsertItem(int AIndex, std::int32_t AValue, void* AObject) {
    Changing();
    if (Count() == FCapacity) {
        Grow();
    }
    FValues.insert(FValues.begin() + AIndex, AValue);
    FObjects.insert(FObjects.begin() + AIndex, AObject);
    Changed();
}

int TIntList::Add(std::int32_t AValue) {
    return AddObject(AValue, nullptr);
}

int TIntList::AddObject(std::int32_t AValue, void* AObject) {
    int index = Count();
    // When the list is unsorted, Find is not called and the value is appended at Count. When it is
    // sorted, Find gives the lower bound, so with dupAccept an equal value goes before the
    // existing ones. For example, adding 3 to [1,3,3] lands at index 1.
    if (FSorted && Find(AValue, index)) {
        switch (FDuplicates) {
            case TDuplicates::dupIgnore:
                return index;
            case TDuplicates::dupError:
                throw EIntListError("Duplicate Integer");
            case TDuplicates::dupAccept:
                break;
        }
    }
    InsertItem(index, AValue, AObject);
    return index;
}

void TIntList::AddIntegers(const TIntList& AIntList) {
    // Copies, because adding a list to itself would read what it is writing.
    const std::vector<std::int32_t> values = AIntList.FValues;
    const std::vector<void*> objects = AIntList.FObjects;
    UpdateBracket bracket(*this);
    for (std::size_t i = 0; i < values.size(); ++i) {
        AddObject(values[i], objects[i]);
    }
}

void TIntList::Assign(const TIntList& ASource) {
    // Without this check, Clear would empty the source before AddIntegers copied it.
    if (&ASource == this) {
        return;
    }
    UpdateBracket bracket(*this);
    Clear();
    AddIntegers(ASource);
}

void TIntList::Clear() {
    // Clearing an empty list sends no notifications. Assigning {} releases the storage, which
    // matches FCapacity going back to 0.
    if (FValues.empty()) {
        return;
    }
    Changing();
    FValues = {};
    FObjects = {};
    FCapacity = 0;
    Changed();
}

void TIntList::Delete(int AIndex) {
    CheckIndex(AIndex, Count() - 1);
    Changing();
    FValues.erase(FValues.begin() + AIndex);
    FObjects.erase(FObjects.begin() + AIndex);
    Changed();
}

bool TIntList::Equals(const TIntList& AIntList) const {
    return FValues == AIntList.FValues;
}

void TIntList::Exchange(int AIndex1, int AIndex2) {
    CheckNotSorted();
    CheckIndex(AIndex1, Count() - 1);
    CheckIndex(AIndex2, Count() - 1);
    Changing();
    std::swap(FValues[static_cast<std::size_t>(AIndex1)],
              FValues[static_cast<std::size_t>(AIndex2)]);
    std::swap(FObjects[static_cast<std::size_t>(AIndex1)],
              FObjects[static_cast<std::size_t>(AIndex2)]);
    Changed();
}

void TIntList::Move(int ACurIndex, int ANewIndex) {
    CheckNotSorted();
    CheckIndex(ACurIndex, Count() - 1);
    CheckIndex(ANewIndex, Count() - 1);
    if (ACurIndex == ANewIndex) {
        return;
    }
    Changing();
    // Rotation shifts the entries in between by one place. Move(0,2) on [a,b,c,d] gives [b,c,a,d];
    // Move(3,1) gives [a,d,b,c]. The same rotation is applied to the objects.
    auto moveIn = [&](auto& items) {
        const auto from = items.begin() + ACurIndex;
        const auto to = items.begin() + ANewIndex;
        if (ACurIndex < ANewIndex) {
            std::rotate(from, from + 1, to + 1);
        } else {
            std::rotate(to, from, from + 1);
        }
    };
    moveIn(FValues);
    moveIn(FObjects);
    Changed();
}

bool TIntList::Find(std::int32_t AValue, int& AIndex) const {
    // In sorted mode, lower_bound finds the first of several equal values, so IndexOf gives the
    // first index in both modes.
    if (FSorted) {
        const auto it = std::lower_bound(FValues.begin(), FValues.end(), AValue);
        AIndex = static_cast<int>(it - FValues.begin());
        return it != FValues.end() && *it == AValue;
    }
    const auto it = std::find(FValues.begin(), FValues.end(), AValue);
    if (it == FValues.end()) {
        AIndex = Count();
        return false;
    }
    AIndex = static_cast<int>(it - FValues.begin());
    return true;
}

int TIntList::IndexOf(std::int32_t AValue) const {
    int index = -1;
    return Find(AValue, index) ? index : -1;
}

int TIntList::IndexOfObject(const void* AObject) const {
    const auto it = std::find(FObjects.begin(), FObjects.end(), AObject);
    return it == FObjects.end() ? -1 : static_cast<int>(it - FObjects.begin());
}

void TIntList::Insert(int AIndex, std::int32_t AValue) {
    InsertObject(AIndex, AValue, nullptr);
}

void TIntList::InsertObject(int AIndex, std::int32_t AValue, void* AObject) {
    CheckNotSorted();
    CheckIndex(AIndex, Count());
    InsertItem(AIndex, AValue, AObject);
}

void TIntList::Sort() {
    // A list already marked sorted is kept in order by AddObject, so sorting it again would change
    // nothing.
    if (FSorted || Count() < 2) {
        return;
    }
    // Sorting a permutation of indices lets each object follow its value. The stable sort keeps
    // equal values in their order. Changing fires only after the new order is built and before the
    // vectors are swapped.
    std::vector<std::size_t> order(FValues.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return FValues[a] < FValues[b]; });
    std::vector<std::int32_t> values;
    std::vector<void*> objects;
    values.reserve(static_cast<std::size_t>(FCapacity));
    objects.reserve(static_cast<std::size_t>(FCapacity));
    for (const std::size_t i : order) {
        values.push_back(FValues[i]);
        objects.push_back(FObjects[i]);
    }
    Changing();
    FValues = std::move(values);
    FObjects = std::move(objects);
    Changed();
}

// The temporary list uses this list's Sorted and Duplicates settings, so dupError throws before
// anything here changes. Every object of the result is nullptr.
void TIntList::ReplaceBy(const std::vector<std::int32_t>& AValues) {
    // Built aside first, so that a refused duplicate leaves the list as it was.
    TIntList loaded;
    loaded.FSorted = FSorted;
    loaded.FDuplicates = FDuplicates;
    for (const std::int32_t value : AValues) {
        loaded.Add(value);
    }
    // Replacing an empty list with an empty result sends no notifications.
    if (FValues.empty() && loaded.FValues.empty()) {
        return;
    }
    Changing();
    FValues = std::move(loaded.FValues);
    FObjects = std::move(loaded.FObjects);
    FCapacity = loaded.FCapacity;
    Changed();
}

void TIntList::LoadFromStream(std::istream& AStream) {
    std::vector<std::int32_t> values;
    char bytes[4];
    // The loop stops at the first incomplete read, so 1 to 3 trailing bytes are dropped.
    while (AStream.read(bytes, sizeof bytes)) {
        std::uint32_t value = 0;
        // Byte 3 is shifted in first and ends up most significant. The bytes 01 00 00 00 give 1,
        // and FF FF FF FF gives -1.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        }
        values.push_back(static_cast<std::int32_t>(value));
    }
    ReplaceBy(values);
}

void TIntList::SaveToStream(std::ostream& AStream) const {
    for (const std::int32_t value : FValues) {
        auto bits = static_cast<std::uint32_t>(value);
        char bytes[4];
        for (char& byte : bytes) {
            // The lowest byte is written first, the inverse of LoadFromStream.
            byte = static_cast<char>(bits & 0xFFu);
            bits >>= 8;
        }
        AStream.write(bytes, sizeof bytes);
    }
}

void TIntList::LoadFromFile(const std::filesystem::path& AFileName) {
    const std::string bytes = readFile(AFileName);
    std::size_t pos = 0;
    // The bytes FF FE are the UTF-16 little-endian byte order mark; it is skipped.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        pos = 2;
    }
    std::vector<std::int32_t> values;
    std::string line;
    bool lineIsAscii = true;
    // A line that contains a non-ASCII unit never parses. It raises unless it trims to nothing, so
    // blank lines are skipped.
    auto endLine = [&] {
        const std::optional<std::int32_t> value =
            lineIsAscii ? ReadIntegerText(line) : std::nullopt;
        if (value) {
            values.push_back(*value);
        } else if (!lineIsAscii || !Trim(line).empty()) {
            throw EIntListError("'" + line + "' is not a valid integer value");
        }
        line.clear();
        lineIsAscii = true;
    };
    bool afterCr = false;
    // Each step reads one 16-bit unit, low byte first. An odd last byte fails the loop condition
    // and is ignored.
    for (; pos + 1 < bytes.size(); pos += 2) {
        const unsigned unit =
            static_cast<unsigned char>(bytes[pos]) |
            (static_cast<unsigned>(static_cast<unsigned char>(bytes[pos + 1])) << 8);
        // CR ends the line, and the LF that directly follows it is skipped, so CR LF counts as one
        // line end. CR CR gives an empty line, which endLine skips.
        if (unit == '\n' && afterCr) {
            afterCr = false;
            continue;
        }
        afterCr = unit == '\r';
        if (unit == '\r' || unit == '\n') {
            endLine();
        } else if (unit < 0x80) {
            line += static_cast<char>(unit);
        } else {
            // The '?' only shows the place of the unit in the error message.
            line += '?';
            lineIsAscii = false;
        }
    }
    // This handles a last line without a line end. Because ReplaceBy runs only after every line
    // parsed, an error leaves the list unchanged.
    endLine();
    ReplaceBy(values);
}

void TIntList::SaveToFile(const std::filesystem::path& AFileName) const {
    std::string bytes;
    for (const std::int32_t value : FValues) {
        // Writing a zero byte after each ASCII character produces UTF-16 little-endian. For
        // example, -5 becomes 2D 00 35 00 0D 00 0A 00.
        for (const char c : std::to_string(value) + "\r\n") {
            bytes += c;
            bytes += '\0';
        }
    }
    std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create '" + AFileName.string() + "'");
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // close flushes the stream, so a write error that shows up only while flushing is caught by
    // the check below.
    out.close();
    if (!out) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot write '" + AFileName.string() + "'");
    }
}

std::string GetSQLInSetCond(std::span<const std::int32_t> AIDs, std::string_view AFieldName) {
    // The name is checked before the empty case, so a bad name throws even when there are no ids.
    if (!isFieldName(AFieldName)) {
        throw std::invalid_argument("GetSQLInSetCond: '" + std::string(AFieldName) +
                                    "' is not a plain field name");
    }
    if (AIDs.empty()) {
        return {};
    }
    std::string condition = "(";
    // Traced for ids 1..1500 and field "id": index 0 opens "(id IN (1", indexes 1..1498 add ",n",
    // index 1499 adds ") OR id IN (1500", and the end adds "))".
    for (std::size_t i = 0; i < AIDs.size(); ++i) {
        if (i % kMaxInListValues == 0) {
            if (i > 0) {
                condition += ") OR ";
            }
            condition += AFieldName;
            condition += " IN (";
        } else {
            condition += ',';
        }
        condition += std::to_string(AIDs[i]);
    }
    condition += "))";
    return condition;
}

std::string GetSQLInSetCond(const TIntList& AIDs, std::string_view AFieldName) {
    return GetSQLInSetCond(AIDs.Values(), AFieldName);
}

}  // namespace ov
