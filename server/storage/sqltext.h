#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <functional>
#include <type_traits>

class QSqlError;

// The one place where statement templates are filled. A template holds %1, %2 ... and quotes
// its string values itself ("... WHERE name='%1'"); text() escapes a value so that it can
// never end that literal, number() writes a decimal. All placeholders are replaced in a
// single pass, so a value that itself contains "%2" is stored as it stands.
//
//     SqlText(QStringLiteral("UPDATE machines SET name='%1' WHERE id=%2"))
//         .text(computerName).number(machineId).exec(db);
class SqlText
{
public:
    explicit SqlText(const QString &statementTemplate);

    // A value for a quoted place of the template; apostrophes are doubled.
    SqlText &text(const QString &value);
    // Any integer type (ids, ports, codes, the 16-bit report value) in decimal.
    template <typename T, std::enable_if_t<std::is_integral<T>::value, int> = 0>
    SqlText &number(T value)
    {
        return decimal(QString::number(value));
    }
    SqlText &number(double value);
    // SQL that our own code built from escaped parts (for example a list of literals).
    SqlText &fragment(const QString &sql);

    QString toString() const;

    // Runs the statement on its own; failures are logged for developers and otherwise
    // ignored, as the server does not consult statement results. Without a connection named,
    // on the calling thread's own (see setThreadConnection), else on the default one.
    QSqlQuery exec() const;
    QSqlQuery exec(const QSqlDatabase &db) const;

    // Runs the statement as exec() does, on the calling thread's connection, and gives the
    // rows it affected, or -1 when it failed (logged and told to the failure watcher alike).
    // On PostgreSQL it is prepared once per connection under name and the values go as
    // parameters, which spares the server parsing and planning a statement that runs at
    // every agent's hello. For templates whose placeholders are each a whole literal ('%1')
    // or stand where the database can tell their type (id=%2); others run as exec() does.
    int execPrepared(const QByteArray &name) const;

    // The connection exec() uses on the calling thread: a connection may only be used by the
    // thread that opened it, so each thread that answers agents names its own. Empty: the
    // default connection.
    static void setThreadConnection(const QString &connectionName);

    // Told of every failed statement of the calling thread, so that the owner of a connection
    // can tell a lost database from one statement's fault. Each thread sets its own.
    using FailureWatcher = std::function<void(const QSqlDatabase &db, const QSqlError &error)>;
    static void setFailureWatcher(FailureWatcher watcher);

    // The value written inside a single-quoted literal: apostrophes doubled, NUL removed
    // (no database text type can hold it). Backslashes stay as they are: PostgreSQL
    // connections run with standard_conforming_strings on, SQLite never treats them specially.
    static QString escape(const QString &value);
    // The value as a complete literal, quotes included.
    static QString literal(const QString &value);

private:
    SqlText &decimal(const QString &digits);
    // The template with $1, $2 ... for its placeholders; false when a placeholder is part of
    // a longer literal or a fragment of SQL was given.
    bool parameterized(QByteArray *statement) const;

    QString statementTemplate;
    QStringList values;
    QStringList parameters; // the values as they are, for a prepared statement
    bool withFragment = false;
};
