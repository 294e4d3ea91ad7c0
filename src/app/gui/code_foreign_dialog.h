#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "core/datamod.h"
#include "core/messages.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ov::app {

// One foreign-code mapping as the operator enters it: the code `code` of type `typName` for
// the row `foreignId` of the table `tableName`, written by `source`. An empty code removes
// the mapping.
struct CodeForeignInput {
    std::string typName;
    std::string foreignId;
    std::string tableName;
    std::string source;
    std::string code;
};

// Why an input cannot be stored: the field's label and a message for the operator.
struct CodeForeignProblem {
    std::string field;
    std::string message;
};

// The first thing in `input` that cannot be stored; nullopt when it can be stored.
// Everything but the code is required, every value must fit its column, and the table must
// be named as a plain SQL identifier.
std::optional<CodeForeignProblem> CheckCodeForeignInput(const CodeForeignInput& input);

// Stores one mapping on the data module's main connection (role "ski", connected for this
// call only) and reports the outcome through the data module's message sink. Runs on the
// task thread. True when the mapping was stored.
bool StoreCodeForeign(Tdm_data& dm, const CodeForeignInput& input);

// "Code "x" saved" or "Code "x" NOT saved!".
std::string CodeForeignResultText(const std::string& code, bool saved);

// The input dialog of the tray command "CodeForeign". It checks the input on OK and keeps
// itself open, naming the problem, until the input can be stored; the storing itself is the
// caller's (on the task thread). Its edits carry names (objectName) for tests.
class Tf_codeForeign : public QDialog {
    Q_OBJECT
public:
    // `sink`: the messages about invalid input (self-closing, on the GUI thread).
    explicit Tf_codeForeign(MessageSink& sink, QWidget* parent = nullptr);

    void SetInput(const CodeForeignInput& input);
    // The fields without blanks around them; the table name in upper case, as the database
    // names a table that is not quoted (and as the mappings' readers look it up).
    CodeForeignInput Input() const;

    // Checks the input first; an invalid one keeps the dialog open.
    void accept() override;

    // The writer the prefilled source names: the tray form's handler.
    static const char* const kDefaultSource;

private:
    QLineEdit* editOf(const std::string& field) const;

    MessageSink& sink_;
    QLineEdit *e_typName{}, *e_foreignId{}, *e_tableName{}, *e_source{}, *e_code{};
    QPushButton *b_ok{}, *b_cancel{};
};

}  // namespace ov::app
