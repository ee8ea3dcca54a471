#pragma once

#include "documentguard.h"
#include "inventoryvalues.h"

#include <QByteArray>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

// Bytes of one document the query engine may read, all passes together. A document whose
// templates fail is read again for smaller groups of them; without a bound a large one
// would hold the server for many seconds.
constexpr qint64 kMaxEvaluatedBytes = 64 * 1024 * 1024;

// Reads inventory and alarm documents through the XML query templates and stores their rows
// for one machine. Holds no state; every operation is static.
//
//     ParseInventoryXml::storeInventory(machineId, report.payload,
//                                       [this](const QString &line) { writeLog(line); });
class ParseInventoryXml : public QObject
{
    Q_OBJECT
public:
    // Receives the lines meant for the server log (a refused document, for example).
    using LogFunction = std::function<void(const QString &)>;

    explicit ParseInventoryXml(QObject *parent = nullptr);

    // The row texts of one template over a UTF-8 document, as the serializer writes them:
    // 'a','b' per matching element, in document order. Empty when the template fails or the
    // document is refused.
    static QStringList evaluateTemplate(const QByteArray &document, const QString &queryTemplate);
    static QStringList evaluateTemplate(const QString &document, const QString &queryTemplate);
    // The computer name between apostrophes ('PC-042'), '' without a pcName element.
    static QString computerNameText(const QByteArray &document);

    // The values of every row of every template (each still in the serializer's escaped
    // form, without the surrounding apostrophes). The document is read once for all
    // templates; only when the query engine fails are smaller groups evaluated, so that a failing
    // template empties just its own section. The document must have passed
    // DocumentGuard. withinBudget, when given, tells whether every group could be read
    // within kMaxEvaluatedBytes; groups past it are left empty.
    static QVector<ValueRows> evaluateValues(const QByteArray &document,
                                             const QStringList &templates,
                                             bool *withinBudget = nullptr);
    // The same through the query engine alone, which evaluateValues() asks only for the
    // documents and templates the streaming reader (TemplateReader) cannot answer.
    static QVector<ValueRows> evaluateWithQueries(const QByteArray &document,
                                                  const QStringList &templates,
                                                  bool *withinBudget = nullptr);

    // Stores an inventory report's document for a machine: the UTF-8 bytes as they came off
    // the wire, or a payload holding them one character per byte.
    static void storeInventory(int machineId, const QByteArray &document,
                               const LogFunction &log = LogFunction(),
                               const QSqlDatabase &db = QSqlDatabase::database());
    static void storeInventory(int machineId, const QString &payload,
                               const LogFunction &log = LogFunction(),
                               const QSqlDatabase &db = QSqlDatabase::database());
    // Stores the alarms of an alarm request's document for a machine.
    static void storeAlarms(int machineId, const QByteArray &document,
                            const LogFunction &log = LogFunction(),
                            const QSqlDatabase &db = QSqlDatabase::database());
    static void storeAlarms(int machineId, const QString &payload,
                            const LogFunction &log = LogFunction(),
                            const QSqlDatabase &db = QSqlDatabase::database());

private:
    static QVector<ValueRows> evaluateWithin(const QByteArray &document,
                                             const QStringList &templates, qint64 *budget);
    // The values of a document the guard accepts, read in one pass where the templates allow;
    // false (logged) when the guard refuses it or reading it would pass the evaluation budget.
    static bool readDocument(const QByteArray &document, const QStringList &templates,
                             const QString &kind, int machineId, const LogFunction &log,
                             QVector<ValueRows> *values);
    // Whether the guard's verdict lets the document be read; logs a refusal.
    static bool accepted(const DocumentGuard::Result &result, const QString &kind, int machineId,
                         const LogFunction &log);
    // A payload's document, unless its size alone refuses it (logged, false): it is not
    // copied again only to be refused.
    static bool payloadDocument(const QString &payload, const QString &kind, int machineId,
                                const LogFunction &log, QByteArray *document);
};
