/*
 * Reads a named column of a query row as text, converting date-time columns through DateTimeText.
 */
#include "rowfields.h"

#include "datetimetext.h"

#include <QVariant>

QString field(const QSqlRecord &row, const char *name)
{
    return row.value(QLatin1String(name)).toString();
}

QString dateField(const QSqlRecord &row, const char *name)
{
    return DateTimeText::fromDatabase(row.value(QLatin1String(name)));
}
