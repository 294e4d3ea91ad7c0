/*
 * Query runs SQL written with :name parameters on a Transaction, and Field reads the current row's
 * columns in the type the caller asks for. setSql parses the names and resets every value to NULL.
 * The first run or prepare() prepares the statement and records the described input slots and
 * output columns. On each run, bindInput works out a message layout from the bound values,
 * rebuilds the input metadata only when that layout changes, and writes the values into inBuffer_.
 * The statement is then either opened as a cursor or executed once. Each fetched row lands in
 * outBuffer_, and Field decodes it from there at each column's offset, converting between types as
 * needed.
 */
#include "core/db/query.h"

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/db/fb_internal.h"
#include "core/db/sql_parse.h"

namespace ov::db {

using detail::Ref;
using detail::Status;

namespace {

// Character set put on every non-BLOB text slot built from a string value; bindInput has already
// checked that such text is valid UTF-8.
constexpr unsigned kCharsetUtf8 = 4;
// Widest VARCHAR slot wantedSlot will build; text longer than this for a non-BLOB parameter throws
// instead.
constexpr unsigned kMaxVarchar = 32765;
// Segment size for BLOB writes and size of the read buffer: a 70000-byte text is written as 32768,
// 32768 and 4464 bytes.
constexpr unsigned kBlobSegment = 32768;

// Reads through memcpy, so the offsets the engine gives need not be aligned for T.
template <class T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes through memcpy for the same reason as load.
template <class T>
void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// CHAR and VARCHAR both carry a byte length, which wantedSlot reuses as the slot width.
bool isTextType(unsigned t) {
    return t == SQL_TEXT || t == SQL_VARYING;
}

// Scaled integer as decimal text: (1234, -2) -> "12.34".
std::string scaledToString(std::int64_t v, int scale) {
    // A non-negative scale appends zeros, so (12, 2) gives "1200"; zero stays "0" instead of
    // "000".
    if (scale >= 0) {
        std::string s = std::to_string(v);
        s.append(static_cast<std::size_t>(scale), '0');
        return v == 0 ? "0" : s;
    }
    const bool negative = v < 0;
    // The magnitude is taken in unsigned arithmetic, so the most negative int64 negates without
    // overflow.
    const std::uint64_t mag =
        negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::string digits = std::to_string(mag);
    const auto places = static_cast<std::size_t>(-scale);
    // Pads so that one digit stays before the point: (5, -3) gives digits "5", padded to "0005",
    // which becomes "0.005".
    if (digits.size() <= places) {
        digits.insert(0, places - digits.size() + 1, '0');
    }
    digits.insert(digits.size() - places, ".");
    return negative ? "-" + digits : digits;
}

std::string doubleToString(double d) {
    char buf[32];
    // Shortest text that reads back as the same double; to_string is used only if the 32-byte
    // buffer is too small.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? std::string(buf, p) : std::to_string(d);
}

std::int64_t parseInt64(std::string_view s, const std::string& what) {
    // Spaces on both sides are trimmed, then one leading '+' is skipped, because from_chars does
    // not accept it.
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    std::int64_t v = 0;
    const char* b = s.data();
    if (!s.empty() && s.front() == '+') {
        ++b;
    }
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    // Fails on empty text, on anything left after the digits (for example "12a" or "12.0"), and on
    // values outside int64.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
        throw Error(what + ": '" + std::string(s) + "' is not an integer");
    }
    return v;
}

Date decodeDate(ISC_DATE d) {
    unsigned y = 0, m = 0, day = 0;
    // The engine's day number is split into year, month and day by IUtil.
    detail::util()->decodeDate(d, &y, &m, &day);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(day)};
}

Time decodeTime(ISC_TIME t) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    detail::util()->decodeTime(t, &h, &m, &s, &f);
    return {static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(f)};
}

ISC_DATE encodeDate(const Date& d) {
    // The engine's encoder accepts 2023-02-30 and makes it March: check first.
    if (!d.valid()) {
        throw Error("invalid date " + d.toString());
    }
    return detail::util()->encodeDate(static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                                      static_cast<unsigned>(d.day));
}

ISC_TIME encodeTime(const Time& t) {
    // Times are checked the same way before encoding, so an hour of 25 throws instead of being
    // passed to the encoder.
    if (!t.valid()) {
        throw Error("invalid time " + t.toString());
    }
    return detail::util()->encodeTime(
        static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
        static_cast<unsigned>(t.second), static_cast<unsigned>(t.fraction));
}

// `upper` as upperAscii() gives it equals `name`, without building the upper-case copy: lookups
// by name run per row.
bool equalsUpper(std::string_view upper, std::string_view name) {
    // Only a-z in `name` is folded; every other byte, UTF-8 included, must match exactly.
    if (upper.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (upper[i] != (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c)) {
            return false;
        }
    }
    return true;
}

// Combines several lambdas into one visitor, so std::visit over Value can take a case per
// alternative in wantedSlot and bindInput.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Rejects text that is not UTF-8 before it reaches a UTF8 column, so the error names the
// parameter instead of the engine's "Malformed string".
bool validUtf8(std::string_view s) {
    // Top bit of each of eight bytes; an AND with eight loaded bytes giving zero means all eight
    // are ASCII.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::size_t i = 0;
    while (i < s.size()) {
        // Most text is ASCII: pass it eight bytes at a time.
        if (i + 8 <= s.size() &&
            (load<std::uint64_t>(reinterpret_cast<const unsigned char*>(s.data() + i)) &
             kHighBits) == 0) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the number of continuation bytes and the top payload bits: 0xC3
        // gives n=1 and cp=3. A continuation byte used as a lead, or a byte of 0xF8 or above,
        // fails.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            // A sequence cut short by the end of the text is invalid.
            if (i + k >= s.size()) {
                return false;
            }
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs n continuation bytes. The bytes C0 80 decode to cp 0,
        // which is below kMin[1] = 0x80, so that overlong form fails; surrogates and values past
        // U+10FFFF fail too.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Query: life cycle

Query::Query(Connection& connection, TxOptions options)
    : ownTransaction_(std::make_unique<Transaction>(connection, options)),
      transaction_(ownTransaction_.get()) {
    // Registered so that the transaction can reach this query; the destructor unregisters it while
    // transaction_ is still set.
    transaction_->registerQuery(this);
}

// Uses a transaction owned elsewhere; ownTransaction_ stays empty.
Query::Query(Transaction& transaction) : transaction_(&transaction) {
    transaction_->registerQuery(this);
}

// Only parses the text; preparing waits for the first run or prepare().
Query::Query(Transaction& transaction, std::string_view sql) : Query(transaction) {
    setSql(sql);
}

Query::~Query() {
    // Runs before unregistering, while the transaction is still known, because it closes the
    // cursor and may read the affected-row count from the statement.
    unprepare();
    if (transaction_ != nullptr) {
        transaction_->unregisterQuery(this);
    }
    // status_ is created lazily by rowStatus, so it is null if the query never ran.
    if (status_ != nullptr) {
        status_->dispose();
    }
    // An owned transaction rolls back in its own destructor, after this query is gone.
}

Transaction& Query::transaction() const {
    // Null after onTransactionGone; prepare, run and BLOB access all come through here, so they
    // throw from this point on.
    if (transaction_ == nullptr) {
        throw Error("the transaction of this query no longer exists");
    }
    return *transaction_;
}

void Query::onTransactionGone() noexcept {
    // The transaction is ending before this query: the statement and cursor are dropped now, and
    // any later run fails in transaction().
    unprepare();
    transaction_ = nullptr;
}

void Query::setSql(std::string_view sql) {
    // A new text invalidates the prepared statement and its layouts.
    unprepare();
    sql_ = std::string(sql);
    // The parse gives engine SQL with positional markers, plus the :name found at each position in
    // order.
    ParsedSql parsed = parseNamedParameters(sql_);
    engineSql_ = std::move(parsed.sql);
    positions_ = std::move(parsed.positions);
    names_.clear();
    positionValue_.clear();
    // One value per distinct name: positions {a, b, a} give names_ {a, b} and positionValue_ {0,
    // 1, 0}, so a single set() fills both uses of :a. This match is exact, while findParam ignores
    // case.
    for (const auto& name : positions_) {
        const auto known = std::find(names_.begin(), names_.end(), name);
        positionValue_.push_back(static_cast<unsigned>(known - names_.begin()));
        if (known == names_.end()) {
            names_.push_back(name);
        }
    }
    values_.assign(names_.size(), Value{});
    // findParam starts at nextParam_; resetting it makes the first lookup begin with the first
    // name.
    nextParam_ = 0;
}

std::string Query::context() const {
    // At most 200 characters of SQL, kept on one line. param(), valueSlot() and field() cut the
    // 13-character "SQL error in " lead with substr(13).
    std::string head = sql_.substr(0, 200);
    for (char& c : head) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return "SQL error in \"" + head + (sql_.size() > 200 ? "...\"" : "\"");
}

void Query::unprepare() noexcept {
    closeCursor();
    // The count can only be read from the statement that is about to be dropped, so it is fetched
    // now into rowsAffected_. A failure leaves 0, because this method must not throw.
    if (rowsAffectedPending_) {  // the count lives in the statement about to go
        try {
            rowsAffected();
        } catch (...) {
            rowsAffected_ = 0;
        }
    }
    // Releases and nulls each pointer, so calling unprepare twice does nothing.
    auto drop = [](auto*& p) {
        if (p != nullptr) {
            p->release();
            p = nullptr;
        }
    };
    drop(inputMeta_);
    drop(describedInput_);
    drop(outputMeta_);
    drop(statement_);
    // With inputMeta_ null, the next bindInput sets relayout before it compares against the
    // emptied slots_.
    slots_.clear();
    describedSlots_.clear();
    columns_.clear();
    active_ = false;
    eof_ = true;
}

void Query::closeCursor() noexcept {
    // If close fails, the cursor is released by hand; either way the pointer is cleared and there
    // is no current row.
    if (cursor_ != nullptr) {
        try {
            Status st;
            cursor_->close(&st);  // releases on success
        } catch (const Firebird::FbException&) {
            cursor_->release();
        }
        cursor_ = nullptr;
    }
    active_ = false;
    eof_ = true;
}

// ---------------------------------------------------------------------------------------
// Preparing

void Query::ensurePrepared() {
    // A prepared statement is reused by every run until setSql or unprepare drops it.
    if (statement_ != nullptr) {
        return;
    }
    if (sql_.empty()) {
        throw Error("no SQL text to prepare");
    }
    Transaction& tx = transaction();
    Firebird::IAttachment* att = tx.connection().handle();
    try {
        Status st;
        // Prepared in dialect 3 within the query's transaction, with the metadata requested at
        // prepare time for the describe calls below.
        statement_ = att->prepare(&st, tx.handle(), 0, engineSql_.c_str(), 3,
                                  Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        ++tx.connection().stats_.prepares;
        statementType_ = statement_->getType(&st);
        // Statements with a cursor are opened by run(); all others are executed once.
        hasCursor_ = (statement_->getFlags(&st) & Firebird::IStatement::FLAG_HAS_CURSOR) != 0;

        describedInput_ = statement_->getInputMetadata(&st);
        const unsigned inCount = describedInput_->getCount(&st);
        // A count mismatch means the text holds parameters that the named-parameter parse did not
        // match to a name.
        if (inCount != positions_.size()) {
            throw Error(context() + ": the statement has " + std::to_string(inCount) +
                        " parameters but " + std::to_string(positions_.size()) +
                        " named ones were found (use :name for every parameter)");
        }
        // The described slots are what wantedSlot falls back to. The `& ~1u` strips the nullable
        // bit, which bindInput sets again on every slot.
        describedSlots_.resize(inCount);
        for (unsigned i = 0; i < inCount; ++i) {
            Slot& s = describedSlots_[i];
            s.type = describedInput_->getType(&st, i) & ~1u;
            s.length = describedInput_->getLength(&st, i);
            s.scale = describedInput_->getScale(&st, i);
            s.subType = static_cast<unsigned>(describedInput_->getSubType(&st, i));
            s.charSet = describedInput_->getCharSet(&st, i);
        }

        outputMeta_ = statement_->getOutputMetadata(&st);
        const unsigned outCount = outputMeta_->getCount(&st);
        columns_.resize(outCount);
        for (unsigned i = 0; i < outCount; ++i) {
            Column& c = columns_[i];
            const char* alias = outputMeta_->getAlias(&st, i);
            // A column is named by its alias when there is one, otherwise by its field. `name` is
            // the upper-case copy used for lookups by name, and displayName is used in messages.
            c.displayName =
                alias != nullptr && *alias != '\0' ? alias : outputMeta_->getField(&st, i);
            c.name = upperAscii(c.displayName);
            c.type = outputMeta_->getType(&st, i) & ~1u;
            c.length = outputMeta_->getLength(&st, i);
            c.scale = outputMeta_->getScale(&st, i);
            c.subType = static_cast<unsigned>(outputMeta_->getSubType(&st, i));
            c.offset = outputMeta_->getOffset(&st, i);
            c.nullOffset = outputMeta_->getNullOffset(&st, i);
        }
        // One output buffer holds the current row for every fetch; Field reads it at each column's
        // offset.
        outBuffer_.assign(outputMeta_->getMessageLength(&st), 0);
    } catch (const Firebird::FbException& e) {
        // Any failure drops the half-built state, so the next call prepares again from the start.
        unprepare();
        detail::rethrow(e, context());
    } catch (...) {
        unprepare();
        throw;
    }
}

void Query::prepare() {
    ensurePrepared();
}

// Searches in a ring, starting after the last hit. With names A, B, C and B found last, a lookup
// of C matches on the first compare, so setting parameters in SQL order costs one compare each.
std::optional<unsigned> Query::findParam(std::string_view name) const {
    const auto n = static_cast<unsigned>(names_.size());
    for (unsigned k = 0, i = nextParam_; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
        if (equalsUpper(names_[i], name)) {
            nextParam_ = i + 1 == n ? 0 : i + 1;
            return i;
        }
    }
    return std::nullopt;
}

Param Query::param(std::string_view name) const {
    const auto i = findParam(name);
    if (!i) {
        // substr(13) drops the "SQL error in " lead of context().
        throw Error("parameter :" + std::string(name) + " not found in " + context().substr(13));
    }
    return Param(*i);
}

Value& Query::valueSlot(Param p) {
    // A Param indexes the distinct names in values_, not the engine positions.
    if (p.index() >= values_.size()) {
        throw Error("parameter number " + std::to_string(p.index()) + " out of range (" +
                    std::to_string(values_.size()) + " parameters) in " + context().substr(13));
    }
    return values_[p.index()];
}

Query& Query::setValue(Param p, Value v) {
    valueSlot(p) = std::move(v);
    return *this;
}

Query& Query::setValue(std::string_view name, Value v) {
    return setValue(param(name), std::move(v));
}

Query& Query::setNull(Param p) {
    valueSlot(p) = std::monostate{};
    return *this;
}

Query& Query::set(Param p, std::int64_t v) {
    valueSlot(p) = v;
    return *this;
}

Query& Query::set(Param p, double v) {
    valueSlot(p) = v;
    return *this;
}

Query& Query::set(Param p, bool v) {
    valueSlot(p) = v;
    return *this;
}

Query& Query::set(Param p, std::string_view v) {
    Value& slot = valueSlot(p);
    // When the slot already holds text, its buffer is reused, so a row loop that sets the same
    // parameter can skip a new allocation.
    if (auto* text = std::get_if<std::string>(&slot)) {
        text->assign(v);
    } else {
        slot.emplace<std::string>(v);
    }
    return *this;
}

Query& Query::set(Param p, Currency v) {
    valueSlot(p) = v;
    return *this;
}

Query& Query::set(Param p, Date v) {
    valueSlot(p) = v;
    return *this;
}

Query& Query::set(Param p, Time v) {
    valueSlot(p) = v;
    return *this;
}

Query& Query::set(Param p, Timestamp v) {
    valueSlot(p) = v;
    return *this;
}

void Query::clearParams() {
    // Every value goes back to NULL; the SQL, the prepared statement and the current layout stay.
    for (auto& v : values_) {
        v = Value{};
    }
}

// ---------------------------------------------------------------------------------------
// Input message

// The message layout follows the values: the engine converts from what we send to the
// parameter's type (e.g. text into a date), so callers are not tied to exact types.
Query::Slot Query::wantedSlot(unsigned position) const {
    // d is the engine's described slot for this position, and v is the value bound to the name
    // used there.
    const Slot& d = describedSlots_[position];
    const Value& v = values_[positionValue_[position]];
    return std::visit(Overloaded{
                          [&](std::monostate) {
                              // A NULL travels in any layout. Keeping the current one matters: a
                              // changed layout means new message metadata, which costs about half
                              // of what the engine spends on an insert, and a nullable column would
                              // flip it per NULL.
                              return inputMeta_ != nullptr ? slots_[position] : d;
                          },
                          [](std::int64_t) {
                              // Integers always travel as INT64 with scale 0; the engine converts
                              // them to the parameter's type.
                              return Slot{SQL_INT64, 8, 0, 0, 0};
                          },
                          [](double) {
                              return Slot{SQL_DOUBLE, 8, 0, 0, 0};
                          },
                          [&](const std::string& text) {
                              // For a BLOB parameter the text becomes a BLOB with the described
                              // subtype and character set; bindInput writes it through writeBlob.
                              if (d.type == SQL_BLOB) {
                                  return Slot{SQL_BLOB, 8, d.subType, d.charSet, 0};
                              }
                              const auto len = static_cast<unsigned>(text.size());
                              // Keep the layout stable from row to row: use the column's own width
                              // when the text fits, so a prepared insert is not re-described per
                              // row.
                              const unsigned width =
                                  std::max(isTextType(d.type) ? d.length : 64u, len);
                              if (width > kMaxVarchar) {
                                  throw Error("parameter :" + positions_[position] + ": text of " +
                                              std::to_string(len) +
                                              " bytes is too long for a non-BLOB " + "parameter");
                              }
                              return Slot{SQL_VARYING, width, 0, kCharsetUtf8, 0};
                          },
                          [](Currency) {
                              // Currency travels as its raw scaled integer with scale -kScale, and
                              // the engine rescales it to the parameter.
                              return Slot{SQL_INT64, 8, 0, 0, -Currency::kScale};
                          },
                          [](Date) {
                              return Slot{SQL_TYPE_DATE, 4, 0, 0, 0};
                          },
                          [](Time) {
                              return Slot{SQL_TYPE_TIME, 4, 0, 0, 0};
                          },
                          [](Timestamp) {
                              return Slot{SQL_TIMESTAMP, 8, 0, 0, 0};
                          },
                          [&](bool) {
                              // A bool is sent as BOOLEAN only to a BOOLEAN parameter, otherwise
                              // as INT64 0 or 1.
                              return d.type == SQL_BOOLEAN ? Slot{SQL_BOOLEAN, 1, 0, 0, 0}
                                                           : Slot{SQL_INT64, 8, 0, 0, 0};
                          },
                      },
                      v);
}

// Works out the layout each value wants, rebuilds the input metadata and buffer only when a slot
// differs, then writes every value into the buffer.
void Query::bindInput(Firebird::ThrowStatusWrapper& st) {
    const auto count = static_cast<unsigned>(positions_.size());
    bool relayout = inputMeta_ == nullptr;
    wantedSlots_.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        wantedSlots_[i] = wantedSlot(i);
        relayout = relayout || !(wantedSlots_[i] == slots_[i]);
    }

    if (relayout) {
        // The builder starts from the described input, so the count matches. Each slot is made
        // nullable (type | 1), so every position has a NULL indicator.
        Ref<Firebird::IMetadataBuilder> builder(describedInput_->getBuilder(&st));
        for (unsigned i = 0; i < count; ++i) {
            const Slot& s = wantedSlots_[i];
            builder->setType(&st, i, s.type | 1u);
            builder->setLength(&st, i, s.length);
            builder->setScale(&st, i, s.scale);
            builder->setSubType(&st, i, static_cast<int>(s.subType));
            // Only text and BLOB slots take a character set.
            if (s.type == SQL_VARYING || s.type == SQL_TEXT || s.type == SQL_BLOB) {
                builder->setCharSet(&st, i, s.charSet);
            }
        }
        Firebird::IMessageMetadata* meta = builder->getMetadata(&st);
        // The old metadata is released only once the new one exists, so a throwing builder leaves
        // the previous layout and buffer as they were.
        if (inputMeta_ != nullptr) {
            inputMeta_->release();
        }
        inputMeta_ = meta;
        // swap keeps the storage of both vectors for the next call.
        slots_.swap(wantedSlots_);
        inOffsets_.resize(count);
        inNullOffsets_.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            inOffsets_[i] = inputMeta_->getOffset(&st, i);
            inNullOffsets_[i] = inputMeta_->getNullOffset(&st, i);
        }
        // Offsets are cached per position for the write loop below, and the new buffer starts
        // zeroed.
        inBuffer_.assign(inputMeta_->getMessageLength(&st), 0);
    }

    for (unsigned i = 0; i < count; ++i) {
        const Value& v = values_[positionValue_[i]];
        const Slot& slot = slots_[i];
        unsigned char* p = inBuffer_.data() + inOffsets_[i];
        // The indicator is written for every position: -1 for NULL, 0 otherwise. The value area of
        // a NULL is left as it is.
        store<ISC_SHORT>(inBuffer_.data() + inNullOffsets_[i],
                         std::holds_alternative<std::monostate>(v) ? -1 : 0);
        std::visit(
            Overloaded{
                [](std::monostate) {},
                [&](std::int64_t x) { store<ISC_INT64>(p, x); },
                [&](double x) { store<double>(p, x); },
                [&](const std::string& text) {
                    // Text is checked as UTF-8 except when it goes to a BLOB whose subtype is not
                    // 1; such a BLOB takes the bytes as they are.
                    if ((slot.subType == 1 || slot.type != SQL_BLOB) && !validUtf8(text)) {
                        throw Error("parameter :" + positions_[i] + ": text is not valid UTF-8");
                    }
                    if (slot.type == SQL_BLOB) {
                        // The BLOB is created and filled now, in the query's transaction, and only
                        // its id goes into the message.
                        writeBlob(st, text, p);
                    } else {
                        // VARCHAR layout: a two-byte length and then the bytes. wantedSlot made
                        // the width at least the text length, so the copy fits.
                        store<ISC_USHORT>(p, static_cast<ISC_USHORT>(text.size()));
                        std::memcpy(p + 2, text.data(), text.size());
                    }
                },
                [&](Currency x) { store<ISC_INT64>(p, x.raw()); },
                [&](const Date& x) { store<ISC_DATE>(p, encodeDate(x)); },
                [&](const Time& x) { store<ISC_TIME>(p, encodeTime(x)); },
                [&](const Timestamp& x) {
                    store<ISC_TIMESTAMP>(p, ISC_TIMESTAMP{encodeDate(x.date), encodeTime(x.time)});
                },
                [&](bool x) {
                    // The bool is written in the form wantedSlot chose for this slot.
                    if (slot.type == SQL_BOOLEAN) {
                        store<unsigned char>(p, x ? 1 : 0);
                    } else {
                        store<ISC_INT64>(p, x ? 1 : 0);
                    }
                },
            },
            v);
    }
}

// Creates a BLOB in the query's transaction, writes the text in segments of at most kBlobSegment
// bytes, closes the BLOB and stores its id at quad. Empty text writes no segment and still yields
// an id.
void Query::writeBlob(Firebird::ThrowStatusWrapper& st, std::string_view text,
                      unsigned char* quad) {
    ISC_QUAD id{};
    Ref<Firebird::IBlob> blob(transaction().connection().handle()->createBlob(
        &st, transaction().handle(), &id, 0, nullptr));
    for (std::size_t off = 0; off < text.size(); off += kBlobSegment) {
        const auto n = std::min<std::size_t>(kBlobSegment, text.size() - off);
        blob->putSegment(&st, static_cast<unsigned>(n), text.data() + off);
    }
    blob->close(&st);
    // close() already freed the BLOB, so the Ref lets go without releasing. If an earlier step
    // throws, the Ref releases the open BLOB.
    blob.release();  // close() freed it
    store<ISC_QUAD>(quad, id);
}

// ---------------------------------------------------------------------------------------
// Running

void Query::run() {
    // Closes any cursor left from an earlier run. ensurePrepared stays outside the try below
    // because it converts its own errors.
    closeCursor();
    ensurePrepared();
    Transaction& tx = transaction();
    try {
        // Uses the query's single status object instead of a new allocation per run.
        Firebird::ThrowStatusWrapper st(rowStatus());
        Firebird::ITransaction* tra = tx.handle();
        bindInput(st);
        // A statement without parameters has an empty buffer, so null is passed.
        const unsigned char* in = inBuffer_.empty() ? nullptr : inBuffer_.data();
        if (hasCursor_) {
            cursor_ = statement_->openCursor(&st, tra, inputMeta_, const_cast<unsigned char*>(in),
                                             outputMeta_, 0);
            // A cursor has no affected-row count here. The first row is fetched at once, so eof()
            // is correct straight after open().
            active_ = true;
            rowsAffected_ = 0;
            rowsAffectedPending_ = false;
            eof_ = cursor_->fetchNext(&st, outBuffer_.data()) != Firebird::IStatus::RESULT_OK;
        } else {
            statement_->execute(&st, tra, inputMeta_, const_cast<unsigned char*>(in), outputMeta_,
                                outBuffer_.empty() ? nullptr : outBuffer_.data());
            // The count is asked for only when rowsAffected() is called, or before unprepare drops
            // the statement.
            rowsAffectedPending_ = true;
            // EXECUTE PROCEDURE, RETURNING and EXECUTE BLOCK hand back one row of outputs.
            active_ = !columns_.empty();
            eof_ = columns_.empty();
        }
    } catch (const Firebird::FbException& e) {
        // After a failure no cursor and no stale count remain.
        closeCursor();
        rowsAffected_ = 0;
        rowsAffectedPending_ = false;
        detail::rethrow(e, context());
    }
}

void Query::execute() {
    run();
}

std::int64_t Query::rowsAffected() const {
    // The first call after an execute asks the statement and caches the answer; later calls return
    // the cache. The flag is cleared before asking, so a failure is not retried and leaves 0.
    if (rowsAffectedPending_) {
        rowsAffectedPending_ = false;
        rowsAffected_ = 0;
        try {
            Status st;
            rowsAffected_ = static_cast<std::int64_t>(statement_->getAffectedRecords(&st));
        } catch (const Firebird::FbException& e) {
            detail::rethrow(e, context());
        }
    }
    return rowsAffected_;
}

Firebird::IStatus* Query::rowStatus() {
    // getStatus() allocates; a fresh wrapper over a cleared status behaves like a new one.
    if (status_ == nullptr) {
        status_ = detail::master()->getStatus();
    }
    // init clears the previous error, so the wrapper starts clean each time.
    status_->init();
    return status_;
}

void Query::open() {
    run();
}

// run() already fetched the first row, so the first next() moves to the second row. The current
// row is read before next() is called, and a false return means there is no current row.
bool Query::next() {
    if (eof_) {
        return false;
    }
    // The single output row of an executed statement stays current until this call ends it.
    if (cursor_ == nullptr) {  // the single row of an executed statement
        eof_ = true;
        return false;
    }
    try {
        Firebird::ThrowStatusWrapper st(rowStatus());
        if (cursor_->fetchNext(&st, outBuffer_.data()) == Firebird::IStatus::RESULT_OK) {
            return true;
        }
        eof_ = true;
        return false;
    } catch (const Firebird::FbException& e) {
        closeCursor();
        detail::rethrow(e, context());
    }
}

// ---------------------------------------------------------------------------------------
// Output columns

unsigned Query::fieldCount() const {
    return static_cast<unsigned>(columns_.size());
}

std::optional<unsigned> Query::findField(std::string_view name) const {
    // Linear scan by upper-case name; when names repeat, the first column wins.
    for (unsigned i = 0; i < columns_.size(); ++i) {
        if (equalsUpper(columns_[i].name, name)) {
            return i;
        }
    }
    return std::nullopt;
}

Field Query::field(unsigned index) const {
    if (index >= columns_.size()) {
        throw Error("column index " + std::to_string(index) + " out of range (" +
                    std::to_string(columns_.size()) + " columns)");
    }
    return Field(*this, index);
}

Field Query::field(std::string_view name) const {
    const auto i = findField(name);
    if (!i) {
        throw Error("column '" + std::string(name) + "' not found in " + context().substr(13));
    }
    return Field(*this, *i);
}

// No bounds check: Field gets its index from field(), which checks it.
const Query::Column& Query::column(unsigned index) const {
    return columns_[index];
}

const unsigned char* Query::data(unsigned index) const {
    // Throws when there is no current row: before a run, after the last row, or after a failure
    // closed the cursor.
    if (!active_ || eof_) {
        throw Error("no current row to read column '" + columns_[index].displayName + "' from");
    }
    return outBuffer_.data() + columns_[index].offset;
}

// Opens the BLOB whose id is at quadPtr in the query's transaction and reads it a buffer at a
// time. RESULT_SEGMENT marks a partial segment and is appended like a full one; any other result
// ends the loop.
std::string Query::readBlob(const unsigned char* quadPtr) const {
    ISC_QUAD id = load<ISC_QUAD>(quadPtr);
    std::string out;
    try {
        Status st;
        Ref<Firebird::IBlob> blob(transaction().connection().handle()->openBlob(
            &st, transaction().handle(), &id, 0, nullptr));
        char buf[kBlobSegment];
        for (;;) {
            unsigned got = 0;
            const int rc = blob->getSegment(&st, sizeof buf, buf, &got);
            if (rc == Firebird::IStatus::RESULT_OK || rc == Firebird::IStatus::RESULT_SEGMENT) {
                out.append(buf, got);
            } else {
                break;
            }
        }
        blob->close(&st);
        blob.release();
    } catch (const Firebird::FbException& e) {
        detail::rethrow(e, "cannot read BLOB");
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Field

bool Field::isNull() const {
    const auto& c = q_->column(index_);
    // Called only for its row check; the indicator is read below at nullOffset.
    q_->data(index_);  // checks that there is a row
    return load<ISC_SHORT>(q_->outBuffer_.data() + c.nullOffset) != 0;
}

const std::string& Field::name() const {
    return q_->column(index_).displayName;
}

Value Field::value() const {
    // Maps the column type to a Value alternative. Scaled integers become Currency, and text, BLOB
    // and other types become strings.
    if (isNull()) {
        return Value{};
    }
    const auto& c = q_->column(index_);
    const unsigned char* p = q_->data(index_);
    switch (c.type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
            // A negative scale, as in NUMERIC(18,2), returns the value as Currency instead of an
            // integer.
            if (c.scale < 0) {
                return asCurrency();
            }
            return asInt64();
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return asDouble();
        case SQL_TYPE_DATE:
            return decodeDate(load<ISC_DATE>(p));
        case SQL_TYPE_TIME:
            return decodeTime(load<ISC_TIME>(p));
        case SQL_TIMESTAMP:
            return asTimestamp();
        case SQL_BOOLEAN:
            return asBool();
        default:
            return asString();
    }
}

std::string Field::asString() const {
    if (isNull()) {
        return {};
    }
    const auto& c = q_->column(index_);
    const unsigned char* p = q_->data(index_);
    switch (c.type) {
        case SQL_TEXT: {
            // CHAR is read at its full byte width and trailing spaces are dropped; text made only
            // of spaces becomes empty.
            std::string s(reinterpret_cast<const char*>(p), c.length);
            // CHAR is padded to its byte width (4 per character in UTF8).
            const auto end = s.find_last_not_of(' ');
            s.erase(end == std::string::npos ? 0 : end + 1);
            return s;
        }
        case SQL_VARYING:
            return std::string(reinterpret_cast<const char*>(p + 2), load<ISC_USHORT>(p));
        case SQL_BLOB:
            return q_->readBlob(p);
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            // Narrow integers are widened by their stored size, then the scale is applied: 1234
            // with scale -2 gives "12.34".
            std::int64_t v = c.type == SQL_SHORT  ? load<ISC_SHORT>(p)
                             : c.type == SQL_LONG ? load<ISC_LONG>(p)
                                                  : load<ISC_INT64>(p);
            return scaledToString(v, c.scale);
        }
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return doubleToString(asDouble());
        case SQL_TYPE_DATE:
            return asDate().toString();
        case SQL_TYPE_TIME:
            return asTime().toString();
        case SQL_TIMESTAMP:
            return asTimestamp().toString();
        case SQL_BOOLEAN:
            return asBool() ? "true" : "false";
        default:
            throw Error("column '" + c.displayName + "' has an unsupported type " +
                        std::to_string(c.type));
    }
}

std::int64_t Field::asInt64() const {
    // NULL reads as 0.
    if (isNull()) {
        return 0;
    }
    const auto& c = q_->column(index_);
    const unsigned char* p = q_->data(index_);
    switch (c.type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            std::int64_t v = c.type == SQL_SHORT  ? load<ISC_SHORT>(p)
                             : c.type == SQL_LONG ? load<ISC_LONG>(p)
                                                  : load<ISC_INT64>(p);
            if (c.scale < 0) {
                // A scaled value goes through Currency, which rounds it to whole units.
                return Currency::fromScaled(v, c.scale).roundedUnits();
            }
            return v;
        }
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            // nearbyint follows the current rounding mode, which by default rounds ties to even:
            // 2.5 gives 2.
            return static_cast<std::int64_t>(std::nearbyint(asDouble()));
        case SQL_BOOLEAN:
            return asBool() ? 1 : 0;
        default:
            // Any other type is read as text and parsed strictly: "12 " gives 12, while "12.0"
            // throws.
            return parseInt64(asString(), "column '" + c.displayName + "'");
    }
}

int Field::asInt() const {
    const std::int64_t v = asInt64();
    // Range check before narrowing: 3000000000 throws instead of wrapping.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        throw Error("column '" + name() + "': " + std::to_string(v) + " does not fit an integer");
    }
    return static_cast<int>(v);
}

double Field::asDouble() const {
    if (isNull()) {
        return 0.0;
    }
    const auto& c = q_->column(index_);
    const unsigned char* p = q_->data(index_);
    switch (c.type) {
        case SQL_FLOAT:
            return load<float>(p);
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return load<double>(p);
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            std::int64_t v = c.type == SQL_SHORT  ? load<ISC_SHORT>(p)
                             : c.type == SQL_LONG ? load<ISC_LONG>(p)
                                                  : load<ISC_INT64>(p);
            // The scale is applied as a power of ten: 1234 with scale -2 gives 12.34, to double
            // precision.
            return static_cast<double>(v) * std::pow(10.0, c.scale);
        }
        default: {
            const std::string s = asString();
            double d = 0;
            // The whole text must be a number; from_chars accepts neither a leading '+' nor
            // leading spaces.
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
            if (ec != std::errc() || end != s.data() + s.size()) {
                throw Error("column '" + c.displayName + "': '" + s + "' is not a number");
            }
            return d;
        }
    }
}

// Exceptions of type logic_error or range_error from the Currency conversions are rethrown as
// Error naming the column.
Currency Field::asCurrency() const {
    if (isNull()) {
        return {};
    }
    const auto& c = q_->column(index_);
    const unsigned char* p = q_->data(index_);
    try {
        switch (c.type) {
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64: {
                std::int64_t v = c.type == SQL_SHORT  ? load<ISC_SHORT>(p)
                                 : c.type == SQL_LONG ? load<ISC_LONG>(p)
                                                      : load<ISC_INT64>(p);
                return Currency::fromScaled(v, c.scale);
            }
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                return Currency::fromDouble(asDouble());
            default:
                return Currency::parse(asString());
        }
    } catch (const std::logic_error& e) {
        throw Error("column '" + c.displayName + "': " + e.what());
    } catch (const std::range_error& e) {
        throw Error("column '" + c.displayName + "': " + e.what());
    }
}

Date Field::asDate() const {
    if (isNull()) {
        return {};
    }
    const auto& c = q_->column(index_);
    const unsigned char* p = q_->data(index_);
    switch (c.type) {
        case SQL_TYPE_DATE:
            return decodeDate(load<ISC_DATE>(p));
        case SQL_TIMESTAMP:
            return asTimestamp().date;
        default:
            try {
                // Text is parsed as a timestamp, and only its date is kept.
                return Timestamp::parse(asString()).date;
            } catch (const std::invalid_argument& e) {
                throw Error("column '" + c.displayName + "': " + e.what());
            }
    }
}

Time Field::asTime() const {
    if (isNull()) {
        return {};
    }
    const auto& c = q_->column(index_);
    const unsigned char* p = q_->data(index_);
    switch (c.type) {
        case SQL_TYPE_TIME:
            return decodeTime(load<ISC_TIME>(p));
        case SQL_TIMESTAMP:
            return asTimestamp().time;
        default:
            try {
                // Text is parsed as a time of day on its own.
                return Time::parse(asString());
            } catch (const std::invalid_argument& e) {
                throw Error("column '" + c.displayName + "': " + e.what());
            }
    }
}

Timestamp Field::asTimestamp() const {
    if (isNull()) {
        return {};
    }
    const auto& c = q_->column(index_);
    const unsigned char* p = q_->data(index_);
    switch (c.type) {
        case SQL_TIMESTAMP: {
            const auto ts = load<ISC_TIMESTAMP>(p);
            return {decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time)};
        }
        case SQL_TYPE_DATE:
            // A DATE column gives that date with a default-constructed time.
            return {decodeDate(load<ISC_DATE>(p)), {}};
        default:
            try {
                return Timestamp::parse(asString());
            } catch (const std::invalid_argument& e) {
                throw Error("column '" + c.displayName + "': " + e.what());
            }
    }
}

// Non-BOOLEAN columns are true when asInt64 is non-zero: text "0" is false, and 0.4 rounds to 0,
// which is also false.
bool Field::asBool() const {
    if (isNull()) {
        return false;
    }
    const auto& c = q_->column(index_);
    if (c.type == SQL_BOOLEAN) {
        return *q_->data(index_) != 0;
    }
    return asInt64() != 0;
}

}  // namespace ov::db
