/*
 * Checks, stores and edits one foreign-code mapping: type name, foreign id, table name, source and
 * code. CheckCodeForeignInput validates the five values against one field table, which also shapes
 * the dialog's edits. StoreCodeForeign validates again, opens the database, stores through
 * TCodeForeign::AddOrSet, and reports the outcome both in the log and in a timed message.
 * Tf_codeForeign collects the input, normalises it in Input, and refuses to close on OK until the
 * check passes, moving focus to the field at fault.
 */
#include "app/gui/code_foreign_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cstddef>
#include <exception>

#include "booking/code_foreign.h"
#include "core/db/sql_parse.h"
#include "core/text_functions.h"

namespace ov::app {

namespace {

constexpr const char* kNoDatabase = "Keine Verbindung zum Datenbank - Server möglich!";
constexpr const char* kLogIdent = "Tf_import.miCodeForeignClick";

// The fields in the order of the dialog: label, object name, column width (CODE_TYPE and
// CODE_FOREIGN), required.
struct FieldSpec {
    const char* label;
    const char* name;
    std::size_t width;
    bool required;
};
// The order must match ValuesOf and the edits array in the constructor, because all three are
// walked by the same index. The labels also serve as the field keys that CodeForeignProblem and
// editOf use.
constexpr std::array<FieldSpec, 5> kFields = {{
    {"TypName", "e_typName", 50, true},
    {"ForeignID", "e_foreignId", 50, true},
    {"TableName", "e_tableName", 63, true},
    {"Source", "e_source", 255, true},
    {"Code", "e_code", 255, false},
}};

std::array<const std::string*, 5> ValuesOf(const CodeForeignInput& input) {
    return {&input.typName, &input.foreignId, &input.tableName, &input.source, &input.code};
}

// Closes the main connection however the storing ends.
struct Disconnect {
    Tdm_data& dm;
    ~Disconnect() { dm.DisconnectDB(); }
};

}  // namespace

const char* const Tf_codeForeign::kDefaultSource = "import.Tf_import.miCodeForeignClick";

// Reports only the first problem in field order. For each field the empty check comes before the
// width check, and the table-name identifier check runs only after every width has passed; an
// empty TypName, for example, is reported before anything else.
std::optional<CodeForeignProblem> CheckCodeForeignInput(const CodeForeignInput& input) {
    const auto values = ValuesOf(input);
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const FieldSpec& f = kFields[i];
        const std::string& value = *values[i];
        const std::string label = std::string("\"") + f.label + "\"";
        if (f.required && value.empty()) {
            return CodeForeignProblem{f.label, "Bitte einen Wert für " + label + " eingeben."};
        }
        // Widths count characters as the school's application does (UTF-16 units), which is
        // never less than the database counts.
        if (Utf16Length(value) > f.width) {
            return CodeForeignProblem{f.label, label + " ist zu lang: höchstens " +
                                                   std::to_string(f.width) + " Zeichen."};
        }
    }
    // Whoever reads the mapping back names the table in SQL.
    if (!db::isPlainIdentifier(input.tableName)) {
        return CodeForeignProblem{"TableName",
                                  "\"TableName\" ist kein gültiger Tabellenname: erlaubt sind "
                                  "ein Buchstabe, dann Buchstaben, Ziffern, _ oder $."};
    }
    return std::nullopt;
}

// For example, code "X1" gives `Code "X1" saved`, or `Code "X1" NOT saved!` when it was not
// stored.
std::string CodeForeignResultText(const std::string& code, bool saved) {
    return "Code \"" + code + (saved ? "\" saved" : "\" NOT saved!");
}

// Returns true only when AddOrSet reports success. A failed check, a failed connect or an
// exception leaves saved false and fills reason, which is then added to the shown message after a
// line break.
bool StoreCodeForeign(Tdm_data& dm, const CodeForeignInput& input) {
    bool saved = false;
    std::string reason;
    if (const auto problem = CheckCodeForeignInput(input)) {
        reason = problem->message;
    } else if (!dm.ConnectDB("ski")) {
        reason = kNoDatabase;
        dm.LogDebugMsg(kLogIdent, dm.lastConnectError());
    } else {
        // The guard is made only in the branch where ConnectDB succeeded, so DisconnectDB runs
        // exactly then, also when AddOrSet throws.
        Disconnect disconnect{dm};
        try {
            saved = TCodeForeign::AddOrSet(&dm.ib_db, input.typName, input.foreignId,
                                           input.tableName, input.source, input.code);
        } catch (const std::exception& e) {
            reason = e.what();
            dm.LogException(std::string(kLogIdent) + ": " + e.what());
        }
    }
    // The log line always names the table, foreign id and type name, while the shown message names
    // only the code and the reason.
    std::string text = CodeForeignResultText(input.code, saved);
    dm.LogDebugMsg(kLogIdent, text + " (" + input.tableName + " " + input.foreignId + ", " +
                                  input.typName + ")" + (reason.empty() ? "" : ": " + reason));
    if (!reason.empty()) {
        text += "\r\n" + reason;
    }
    // Shows a warning on any failure and information on success, with the same timeout and default
    // result as the dialog's own warnings.
    dm.TimeMessage(text, saved ? DlgType::Information : DlgType::Warning, Buttons::Ok, 5000, mrOk);
    return saved;
}

Tf_codeForeign::Tf_codeForeign(MessageSink& sink, QWidget* parent) : QDialog(parent), sink_(sink) {
    setObjectName("Tf_codeForeign");
    setWindowTitle("Import Foreign Code");

    auto* form = new QFormLayout;
    // Pointers to the member pointers let the loop assign each new edit to its member, in kFields
    // order.
    std::array<QLineEdit**, 5> edits = {&e_typName, &e_foreignId, &e_tableName, &e_source, &e_code};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        auto* e = new QLineEdit(this);
        e->setObjectName(kFields[i].name);
        // setMaxLength counts QString UTF-16 units, the same measure that Utf16Length uses in the
        // check, so typing cannot exceed a column's width.
        e->setMaxLength(static_cast<int>(kFields[i].width));
        form->addRow(kFields[i].label, e);
        *edits[i] = e;
    }
    e_source->setMinimumWidth(320);

    auto* hint = new QLabel("Ein leerer Code entfernt die Zuordnung.", this);
    hint->setObjectName("l_hint");
    hint->setEnabled(false);

    b_ok = new QPushButton("OK", this);
    b_ok->setObjectName("b_ok");
    b_ok->setDefault(true);
    b_cancel = new QPushButton("Abbrechen", this);
    b_cancel->setObjectName("b_cancel");
    connect(b_ok, &QPushButton::clicked, this, &Tf_codeForeign::accept);
    connect(b_cancel, &QPushButton::clicked, this, &Tf_codeForeign::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(b_ok);
    buttons->addWidget(b_cancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(hint);
    top->addLayout(buttons);
}

void Tf_codeForeign::SetInput(const CodeForeignInput& input) {
    e_typName->setText(QString::fromStdString(input.typName));
    e_foreignId->setText(QString::fromStdString(input.foreignId));
    e_tableName->setText(QString::fromStdString(input.tableName));
    e_source->setText(QString::fromStdString(input.source));
    e_code->setText(QString::fromStdString(input.code));
}

// Every value is trimmed, and the table name is upper-cased in ASCII, before any check runs: " abc
// " becomes "ABC".
CodeForeignInput Tf_codeForeign::Input() const {
    const auto text = [](const QLineEdit* e) { return e->text().trimmed().toStdString(); };
    return {text(e_typName), text(e_foreignId), db::upperAscii(text(e_tableName)), text(e_source),
            text(e_code)};
}

// Maps a problem's field label to the edit with the matching object name. An unknown label gives
// nullptr, and accept then only shows the message.
QLineEdit* Tf_codeForeign::editOf(const std::string& field) const {
    for (const FieldSpec& f : kFields) {
        if (field == f.label) {
            return findChild<QLineEdit*>(f.name);
        }
    }
    return nullptr;
}

// Overrides QDialog::accept so that OK keeps the dialog open on bad input. The warning goes
// through sink_, and accept itself stores nothing.
void Tf_codeForeign::accept() {
    if (const auto problem = CheckCodeForeignInput(Input())) {
        sink_.TimeMessage(problem->message, DlgType::Warning, Buttons::Ok, 5000, mrOk);
        if (QLineEdit* e = editOf(problem->field)) {
            e->setFocus();
            e->selectAll();
        }
        return;
    }
    QDialog::accept();
}

}  // namespace ov::app
