#pragma once

#include <QDialog>

#include <string>

class QLabel;

namespace ov::app {

// The maker's addresses shown in the about box; set at build time (OV_MAKER_* in CMake).
struct MakerInfo {
    std::string name;
    std::string webAddress;
    std::string supportEmail;
    std::string supportPhone;  // empty: the sentence naming it is left out
    std::string years;
};

MakerInfo DefaultMakerInfo();

class Tf_about : public QDialog {
    Q_OBJECT
public:
    // `version`: the program version as the data module's GetApplVersion gives it.
    Tf_about(std::string version, MakerInfo maker, QWidget* parent = nullptr);

    // The mail link: a new message to the support address with the fixed subject.
    static QString SupportMailUrl(const std::string& address);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void l_urlClick();
    void l_emailClick();

    std::string version_;
    MakerInfo maker_;
    QLabel* l_version{};
};

}  // namespace ov::app
