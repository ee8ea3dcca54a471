/*
 * Builds a fixed-size About dialog holding one centred, word-wrapped rich-text label, which shows
 * the logo from the embedded resources above a bold notice. noticeText hands back that label's
 * text, markup included.
 */
#include "aboutdialog.h"

#include <QLabel>
#include <QVBoxLayout>

namespace
{

constexpr int kWidth = 400;
constexpr int kHeight = 300;

} // namespace

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(tr("Kelvarix Services"));
    resize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(this);
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::RichText);
    label->setText(tr("<p><img src=':/images/logo.png'></p>"
                      "<p><b>The services of the Kelvarix server machine.</b></p>"));
    label->setWordWrap(true);
    layout->addWidget(label);
}

QString AboutDialog::noticeText() const
{
    return label->text();
}
