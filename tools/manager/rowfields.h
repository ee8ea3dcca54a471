#pragma once

#include <QSqlRecord>
#include <QString>

// One column of a row as the tool prints it.
QString field(const QSqlRecord &row, const char *name);
// A date-time column in the form both databases are printed in.
QString dateField(const QSqlRecord &row, const char *name);
