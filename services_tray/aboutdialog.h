#pragma once

#include <QDialog>

class QLabel;

// The services program's About box: the product's logo above a one-line notice.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    QString noticeText() const;

private:
    QLabel *label = nullptr;
};
