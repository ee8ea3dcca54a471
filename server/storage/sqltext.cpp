/*
 * Fills statement templates in two forms from the same appended values. values holds each value as
 * it goes into the SQL text (escaped for quoted places), and parameters holds it raw for a
 * prepared statement. toString() substitutes each %n in one pass for exec(). execPrepared()
 * instead rewrites the template to $n through parameterized() and, on PostgreSQL, sends the
 * parameters separately through PgCopy. The connection and the failure watcher used by the
 * argument-less calls belong to each thread and are set beforehand with setThreadConnection() and
 * setFailureWatcher().
 */
#include "sqltext.h"

#include "pgcopy.h"
#include "storagelog.h"

#include <QSqlError>

SqlText::SqlText(const QString &statementTemplate) : statementTemplate(statementTemplate) {}

SqlText &SqlText::text(const QString &value)
{
    // The two lists stay index-aligned: the n-th call of text, number, decimal or fragment fills
    // %n in both.
    values.append(escape(value));
    QString parameter = value;
    parameters.append(parameter.remove(QChar(0)));
    return *this;
}

SqlText &SqlText::number(double value)
{
    // Fifteen significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
    return decimal(QString::number(value, 'g', 15));
}

SqlText &SqlText::decimal(const QString &digits)
{
    values.append(digits);
    parameters.append(digits);
    return *this;
}

SqlText &SqlText::fragment(const QString &sql)
{
    values.append(sql);
    parameters.append(sql);
    // A fragment is raw SQL rather than one value, so parameterized() refuses the whole statement
    // and execPrepared() falls back to exec().
    withFragment = true;
    return *this;
}

// The index of the placeholder "%n" at i (up to two digits, as the framework's own
// placeholders), with end past it; 0 when none there or n names no value.
static int placeholderAt(const QString &t, int i, int valueCount, int *end)
{
    if (t.at(i) != QLatin1Char('%'))
        return 0;
    int index = 0;
    int at = i + 1;
    // At most two digits are read. With one value, "%10" reads as 10, names no value and stays as
    // text, and with twelve values "%123" reads as %12 followed by "3".
    for (; at < t.size() && at < i + 3 && t.at(at).isDigit(); ++at)
        index = index * 10 + t.at(at).digitValue();
    *end = at;
    return index >= 1 && index <= valueCount ? index : 0;
}

QString SqlText::toString() const
{
    QString result;
    result.reserve(statementTemplate.size() + 16 * values.size());
    const int length = statementTemplate.size();
    int i = 0;
    while (i < length) {
        int end = 0;
        if (const int index = placeholderAt(statementTemplate, i, values.size(), &end)) {
            result += values.at(index - 1);
            i = end;
            continue;
        }
        result += statementTemplate.at(i);
        ++i;
    }
    return result;
}

bool SqlText::parameterized(QByteArray *statement) const
{
    if (withFragment)
        return false;
    const QString &t = statementTemplate;
    const int length = t.size();
    QString result;
    result.reserve(length);
    // Each apostrophe toggles the literal state, so a doubled '' inside a literal flips it twice
    // and leaves it unchanged.
    bool inLiteral = false;
    int i = 0;
    while (i < length) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('\'')) {
            inLiteral = !inLiteral;
            result += c;
            ++i;
            continue;
        }
        int end = 0;
        const int index = placeholderAt(t, i, values.size(), &end);
        if (index == 0) {
            result += c;
            ++i;
            continue;
        }
        const QString parameter = QLatin1Char('$') + QString::number(index);
        if (!inLiteral) {
            result += parameter;
            i = end;
            continue;
        }
        // Inside a literal only '%n' on its own becomes a parameter (not 'a%1', nor 'it''%1').
        const bool opensHere = i >= 1 && t.at(i - 1) == QLatin1Char('\'') &&
                               (i < 2 || t.at(i - 2) != QLatin1Char('\''));
        // Example: "name='%1'" gives "name=$1": the opening quote already copied is chopped and
        // the closing one skipped. An index may recur, as with kInsert's '%4', which becomes $4
        // twice.
        if (!opensHere || end >= length || t.at(end) != QLatin1Char('\''))
            return false;
        result.chop(1);
        result += parameter;
        inLiteral = false;
        i = end + 1;
    }
    *statement = result.toUtf8();
    return true;
}

// Each thread has its own copy, so a watcher or connection set on one thread is never seen by
// another.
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
    // The false argument asks Qt not to open the named connection if it is closed.
    return exec(threadConnection.isEmpty() ? QSqlDatabase::database()
                                           : QSqlDatabase::database(threadConnection, false));
}

QSqlQuery SqlText::exec(const QSqlDatabase &db) const
{
    QSqlQuery query(db);
    const QString statement = toString();
    // The query is returned even on failure; callers tell success by whether it is active, as
    // execPrepared() does.
    if (!query.exec(statement)) {
        qCWarning(lcStorage) << "statement failed:" << statement << query.lastError().text();
        if (failureWatcher)
            failureWatcher(db, query.lastError());
    }
    return query;
}

int SqlText::execPrepared(const QByteArray &name) const
{
    const QSqlDatabase db = threadConnection.isEmpty()
                                ? QSqlDatabase::database()
                                : QSqlDatabase::database(threadConnection, false);
    QByteArray statement;
    // Either condition falls back to the text path, where the values are already inlined.
    if (!PgCopy::available(db) || !parameterized(&statement)) {
        const QSqlQuery query = exec(db);
        return query.isActive() ? query.numRowsAffected() : -1;
    }
    QVector<QByteArray> utf8;
    utf8.reserve(parameters.size());
    for (const QString &parameter : parameters)
        utf8.append(parameter.toUtf8());
    QString error;
    const int rows = PgCopy::executePrepared(db, name, statement, utf8, &error);
    if (rows < 0) {
        // The log shows the statement with its values inlined, so the message reads the same as
        // one from exec().
        qCWarning(lcStorage) << "statement failed:" << toString() << error;
        // The database's message is wrapped as a statement error, so the watcher gets the same
        // kind of object as from exec().
        if (failureWatcher)
            failureWatcher(db, QSqlError(QString(), error, QSqlError::StatementError));
    }
    return rows;
}

QString SqlText::escape(const QString &value)
{
    QString escaped = value;
    escaped.remove(QChar(0));
    // Example: O'Brien becomes O''Brien, and literal() makes it 'O''Brien'.
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return escaped;
}

QString SqlText::literal(const QString &value)
{
    return QLatin1Char('\'') + escape(value) + QLatin1Char('\'');
}
