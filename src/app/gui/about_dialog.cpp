/*
 * Builds a tool-window dialog that shows the program name, its version and the maker's details,
 * with optional web and mail links that open through the desktop's handlers. The maker details
 * come from build-time macros through DefaultMakerInfo and are kept in the dialog from
 * construction on. The version text is written into its label each time the dialog is shown, not
 * in the constructor. Link labels and the hotline sentence appear only for non-empty maker fields,
 * so an empty macro simply drops that line.
 */
#include "app/gui/about_dialog.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#ifndef OV_MAKER_NAME
// Each OV_MAKER_* macro may be given at build time; these defaults apply only when it was not, and
// an empty one makes the dialog leave the matching part out.
#define OV_MAKER_NAME "Orvanta"
#endif
#ifndef OV_MAKER_URL
#define OV_MAKER_URL ""
#endif
#ifndef OV_MAKER_EMAIL
#define OV_MAKER_EMAIL ""
#endif
#ifndef OV_MAKER_PHONE
#define OV_MAKER_PHONE ""
#endif
#ifndef OV_MAKER_YEARS
#define OV_MAKER_YEARS ""
#endif

namespace ov::app {

// The brace order must follow MakerInfo's field order (name, web address, support email, support
// phone, years); reordering either side silently swaps the values.
MakerInfo DefaultMakerInfo() {
    return {OV_MAKER_NAME, OV_MAKER_URL, OV_MAKER_EMAIL, OV_MAKER_PHONE, OV_MAKER_YEARS};
}

// QUrlQuery puts the fixed subject after the address, and FullyEncoded percent-encodes its spaces,
// so the mail handler receives one intact URL.
QString Tf_about::SupportMailUrl(const std::string& address) {
    QUrl url("mailto:" + QString::fromStdString(address));
    QUrlQuery query;
    query.addQueryItem("subject", "request support from about OV");
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// Every child widget is parented to the dialog or its panel, so Qt deletes them together with it.
// l_version is kept as a member because FormShow fills it later.
Tf_about::Tf_about(std::string version, MakerInfo maker, QWidget* parent)
    : QDialog(parent, Qt::Tool), version_(std::move(version)), maker_(std::move(maker)) {
    setObjectName("Tf_about");
    setWindowTitle("Info");

    // The panel paints its own white background with black text through its palette, whatever the
    // current style uses.
    auto* panel = new QFrame(this);
    panel->setObjectName("p_white");
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(pal);

    auto* picture = new QLabel(panel);
    picture->setObjectName("i_picture");
    picture->setPixmap(QIcon(":/icons/idle.png").pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);

    auto* product = new QLabel("OV Import", panel);
    product->setObjectName("l_product");
    QFont bold = product->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    product->setFont(bold);

    l_version = new QLabel(panel);
    l_version->setObjectName("l_version");

    const QString years = QString::fromStdString(maker_.years);
    auto* copyright = new QLabel((years.isEmpty() ? QString("Copyright") : "Copyright " + years) +
                                     "\n" + QString::fromStdString(maker_.name),
                                 panel);
    copyright->setObjectName("l_copyright");

    auto* column = new QVBoxLayout;
    column->addWidget(product);
    column->addWidget(l_version);
    column->addWidget(copyright);
    if (!maker_.webAddress.empty()) {
        // The href is the fixed token "web", not the address: l_urlClick ignores the link text and
        // opens maker_.webAddress. The shown address is HTML-escaped so that it stays plain text
        // inside the rich-text label.
        auto* l_url = new QLabel(
            "<a href=\"web\">" + QString::fromStdString(maker_.webAddress).toHtmlEscaped() + "</a>",
            panel);
        l_url->setObjectName("l_url");
        connect(l_url, &QLabel::linkActivated, this, &Tf_about::l_urlClick);
        column->addWidget(l_url);
    }
    if (!maker_.supportEmail.empty()) {
        // Works like the web link: the fixed token "mail" triggers l_emailClick, and the escaped
        // address is only for display.
        auto* l_email =
            new QLabel("<a href=\"mail\">" +
                           QString::fromStdString(maker_.supportEmail).toHtmlEscaped() + "</a>",
                       panel);
        l_email->setObjectName("l_email");
        connect(l_email, &QLabel::linkActivated, this, &Tf_about::l_emailClick);
        column->addWidget(l_email);
    }
    QString comment = "Wir wünschen Ihnen viel Erfolg beim Einsatz von OV Import!";
    if (!maker_.supportPhone.empty()) {
        comment += "\nUnsere Hotline erreichen Sie unter " +
                   QString::fromStdString(maker_.supportPhone) + ".";
    }
    auto* l_comment = new QLabel(comment, panel);
    l_comment->setObjectName("l_comment");
    l_comment->setWordWrap(true);
    column->addSpacing(8);
    column->addWidget(l_comment);

    auto* inner = new QHBoxLayout(panel);
    inner->addWidget(picture);
    inner->addLayout(column, 1);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("b_ok");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);

    auto* top = new QVBoxLayout(this);
    top->addWidget(panel);
    top->addLayout(buttons);
    setMinimumWidth(420);
}

// FormShow runs before the base handler, so the version label is already filled when the dialog
// appears.
void Tf_about::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void Tf_about::FormShow() {
    l_version->setText(QString::fromStdString(version_));
}

void Tf_about::l_urlClick() {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(maker_.webAddress)));
}

// Goes through SupportMailUrl so that the new message carries the fixed subject.
void Tf_about::l_emailClick() {
    QDesktopServices::openUrl(QUrl(SupportMailUrl(maker_.supportEmail)));
}

}  // namespace ov::app
