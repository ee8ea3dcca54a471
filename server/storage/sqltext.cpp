#include "sqltext.h"

#include "storagelog.h"

#include <QSqlError>

SqlText::SqlText(const QString &statementTemplate) : statementTemplate(statementTemplate) {}

SqlText &SqlText::text(const QString &value)
{
    values.append(escape(value));
    return *this;
}

SqlText &SqlText::number(double value)
{
    values.append(QString::number(value, 'g', 15));
    return *this;
}

SqlText &SqlText::fragment(const QString &sql)
{
    values.append(sql);
    return *this;
}

QString SqlText::toString() const
{
    QString result;
    result.reserve(statementTemplate.size() + 16 * values.size());
    const int length = statementTemplate.size();
    int i = 0;
    while (i < length) {
        const QChar c = statementTemplate.at(i);
        if (c == QLatin1Char('%') && i + 1 < length && statementTemplate.at(i + 1).isDigit()) {
            // Up to two digits, as the framework's own placeholders.
            int end = i + 1;
            int index = 0;
            while (end < length && end < i + 3 && statementTemplate.at(end).isDigit()) {
                index = index * 10 + statementTemplate.at(end).digitValue();
                ++end;
            }
            if (index >= 1 && index <= values.size()) {
                result += values.at(index - 1);
                i = end;
                continue;
            }
        }
        result += c;
        ++i;
    }
    return result;
}

static thread_local SqlText::FailureWatcher failureWatcher;
static thread_local QString threadConnection;

void SqlText::setFailureWatcher(FailureWatcher watcher)
{
    failureWatcher = std::move(watcher);
}

void SqlText::setThreadConnection(const QString &connectionName)
{
    threadConnection = connectionName;
}

QSqlQuery SqlText::exec() const
{
    return exec(threadConnection.isEmpty() ? QSqlDatabase::database()
                                           : QSqlDatabase::database(threadConnection, false));
}

QSqlQuery SqlText::exec(const QSqlDatabase &db) const
{
    QSqlQuery query(db);
    const QString statement = toString();
    if (!query.exec(statement)) {
        qCWarning(lcStorage) << "statement failed:" << statement << query.lastError().text();
        if (failureWatcher)
            failureWatcher(db, query.lastError());
    }
    return query;
}

QString SqlText::escape(const QString &value)
{
    QString escaped = value;
    escaped.remove(QChar(0));
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return escaped;
}

QString SqlText::literal(const QString &value)
{
    return QLatin1Char('\'') + escape(value) + QLatin1Char('\'');
}
