#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

// Rows sent with PostgreSQL's COPY through the connection the Qt driver already holds: the
// database parses no statement per row, which makes a large inventory several times cheaper
// to store than the same rows as INSERT statements. The same connection also takes scripts
// of several statements in one round trip (execute()) and statements prepared once
// (executePrepared()).
//
//     QByteArray rows;
//     PgCopy::appendField(rows, name);
//     rows += '\n';
//     PgCopy::copy(db, QStringLiteral("COPY processes (name) FROM STDIN"), rows, &error);
class PgCopy
{
public:
    // True for an open PostgreSQL connection whose native handle can be reached.
    static bool available(const QSqlDatabase &db);
    // Appends a value in COPY's text format (backslash, tab, newline and carriage return
    // escaped; a NUL, which no database text may hold, left out as SqlText leaves it out).
    static void appendField(QByteArray &data, const QString &value);
    // Appends values as fields separated by tabs (the row's end is the caller's).
    static void appendFields(QByteArray &data, const QStringList &values);
    // Runs the "COPY ... FROM STDIN" statement with data (text format, UTF-8). False, with the
    // database's message in error, when the statement or any row is refused; the transaction
    // it ran in is then aborted, as after any failed statement.
    static bool copy(const QSqlDatabase &db, const QString &statement, const QByteArray &data,
                     QString *error);
    // Runs statements separated by semicolons in one round trip (the Qt driver would hand back
    // the first one's result only). False, with the database's message, when one fails; those
    // after it do not run.
    static bool execute(const QSqlDatabase &db, const QString &statements, QString *error);
    // Runs statement (with $1, $2 ... for the parameters, as text in UTF-8) prepared under
    // name on this connection the first time, so that the server neither parses nor plans it
    // again. The rows it affected or returned; -1, with the database's message, on failure.
    static int executePrepared(const QSqlDatabase &db, const QByteArray &name,
                               const QByteArray &statement, const QVector<QByteArray> &parameters,
                               QString *error);
};
