/*
 * Turns inventory and alarm documents into rows of values and hands them to InventoryStore or
 * AlarmStore. A payload held as a QString is first size-checked and converted by payloadDocument.
 * readDocument then tries the streaming TemplateReader. Only when the reader reports the templates
 * unsupported does it check the document with DocumentGuard and fall back to XQuery evaluation.
 * That evaluation wraps every template so that all of them run in one query and parses the
 * serialized output back into sections. On failure it halves the template list recursively,
 * charging each reading of the document against a shared byte budget. A document whose reading
 * would pass the budget is refused whole, and nothing is stored.
 */
#include "parseinventoryxml.h"

#include "alarmstore.h"
#include "datetimetext.h"
#include "documentguard.h"
#include "ingestionlog.h"
#include "inventorystore.h"
#include "inventorytemplates.h"
#include "querymessagehandler.h"
#include "templatereader.h"

#include <QBuffer>
#include <QXmlQuery>
#include <QXmlSerializer>

namespace
{

// Every query run by runQuery() starts with this line, which makes $data the name templates use
// for the bound document.
const QString kDeclaration = QStringLiteral("declare variable $data external;\n");

// Runs one query with $data bound to the document; false when the evaluation fails.
bool runQuery(const QByteArray &document, const QString &query, QString *output)
{
    QBuffer input;
    input.setData(document);
    input.open(QIODevice::ReadOnly);
    QueryMessageHandler handler;
    QXmlQuery xmlQuery;
    xmlQuery.setMessageHandler(&handler);
    xmlQuery.bindVariable(QStringLiteral("data"), &input);
    xmlQuery.setQuery(kDeclaration + query);
    QBuffer result;
    result.open(QIODevice::ReadWrite);
    QXmlSerializer serializer(xmlQuery, &result);
    // isValid() is tested first so that a query that fails to compile is not evaluated; whatever
    // the serializer wrote is still handed back below even when the result is false, and
    // evaluateTemplate() and computerNameText() use it without looking at the result.
    const bool ok = xmlQuery.isValid() && xmlQuery.evaluateTo(&serializer);
    *output = QString::fromUtf8(result.data().constData(), result.data().size());
    return ok;
}

// The template with its rows in document order. A path whose last step constructs elements
// returns them in an order of the engine's choosing (new nodes have no document order), so
// the path's own elements are walked with "for" and each row is built from one of them.
QString orderedTemplate(const QString &queryTemplate)
{
    // Example: "$data/inv/item/<sql>'{@a}'</sql>" becomes "for $kxRow in $data/inv/item return
    // $kxRow/<sql>'{@a}'</sql>"; only the first "/<sql>" counts, and a template without one is
    // used as it is.
    const int rowStep = queryTemplate.indexOf(QLatin1String("/<sql>"));
    if (rowStep < 0)
        return queryTemplate;
    return QStringLiteral("for $kxRow in ") + queryTemplate.left(rowStep) +
           QStringLiteral(" return $kxRow") + queryTemplate.mid(rowStep);
}

// The template with every value wrapped in an element of its own, so that value boundaries
// stay unambiguous whatever a value holds: the serializer escapes every "<" of a text.
QString markedTemplate(const QString &queryTemplate)
{
    QString marked = orderedTemplate(queryTemplate);
    // Example: '{@a}' becomes '<v>{@a}</v>', so the apostrophes stay outside as text, which
    // parseMarked() skips; the outer <t> gives each template one element, which parseMarked() also
    // accepts as <t/> when the template yields no rows.
    marked.replace(QLatin1String("'{"), QLatin1String("'<v>{"));
    marked.replace(QLatin1String("}'"), QLatin1String("}</v>'"));
    return QStringLiteral("<t>{") + marked + QStringLiteral("}</t>");
}

// Reads the serialized sections of marked templates back into value rows.
bool parseMarked(const QString &output, QVector<ValueRows> *sections)
{
    static const QString sectionStart = QStringLiteral("<t>");
    static const QString sectionEnd = QStringLiteral("</t>");
    static const QString emptySection = QStringLiteral("<t/>");
    static const QString rowStart = QStringLiteral("<sql>");
    static const QString rowEnd = QStringLiteral("</sql>");
    static const QString valueStart = QStringLiteral("<v>");
    static const QString valueEnd = QStringLiteral("</v>");
    static const QString emptyValue = QStringLiteral("<v/>");

    ValueRows rows;
    QStringList row;
    bool inSection = false;
    int pos = 0;
    // Tags are matched as whole strings, so one with attributes or spaces fails the parse; text
    // between tags, such as apostrophes and commas, is skipped by the search for the next '<'.
    while (true) {
        const int lt = output.indexOf(QLatin1Char('<'), pos);
        if (lt < 0)
            break;
        const int gt = output.indexOf(QLatin1Char('>'), lt);
        if (gt < 0)
            return false;
        const QStringRef tag = output.midRef(lt, gt - lt + 1);
        pos = gt + 1;
        if (tag == valueStart) {
            // The serializer escapes '<' inside text, so the first "</v>" after the start tag
            // closes this value.
            const int end = output.indexOf(valueEnd, pos);
            if (end < 0)
                return false;
            row.append(output.mid(pos, end - pos));
            pos = end + valueEnd.size();
        } else if (tag == emptyValue) {
            row.append(QString());
        } else if (tag == rowStart) {
            row.clear();
        } else if (tag == rowEnd) {
            rows.append(row);
        } else if (tag == sectionStart) {
            rows.clear();
            inSection = true;
        } else if (tag == sectionEnd && inSection) {
            sections->append(rows);
            inSection = false;
        } else if (tag == emptySection) {
            sections->append(ValueRows());
        } else {
            return false;
        }
    }
    // Example: "<t><sql>'<v>a</v>','<v/>'</sql></t><t/>" gives two sections, the first with one
    // row ("a", empty), the second empty; an unclosed <t> fails.
    return !inSection;
}

bool evaluateMarked(const QByteArray &document, const QStringList &templates,
                    QVector<ValueRows> *sections)
{
    QStringList parts;
    parts.reserve(templates.size());
    for (const QString &queryTemplate : templates)
        parts << markedTemplate(queryTemplate);
    QString output;
    // All marked templates run as one sequence, so the document is read once for the whole group.
    if (!runQuery(document, QLatin1Char('(') + parts.join(QStringLiteral(",\n")) + QLatin1Char(')'),
                  &output))
        return false;
    sections->clear();
    // The count check catches output that holds fewer or more <t> elements than templates, so
    // section i still belongs to template i.
    return parseMarked(output, sections) && sections->size() == templates.size();
}

} // namespace

ParseInventoryXml::ParseInventoryXml(QObject *parent) : QObject(parent) {}

QStringList ParseInventoryXml::evaluateTemplate(const QByteArray &document,
                                                const QString &queryTemplate)
{
    if (DocumentGuard::check(document).verdict != DocumentGuard::Accepted)
        return QStringList();
    QString text;
    // Example: output "<sql>'a','b'</sql><sql>'c'</sql>" loses its start tags and splits into
    // "'a','b'", "'c'" and a trailing empty piece that removeLast() drops; a failed query keeps
    // whatever text was written.
    runQuery(document, orderedTemplate(queryTemplate), &text);
    text.remove(QStringLiteral("<sql>"));
    if (text.isEmpty())
        return QStringList();
    QStringList rows = text.split(QStringLiteral("</sql>"), Qt::KeepEmptyParts);
    rows.removeLast();
    return rows;
}

QStringList ParseInventoryXml::evaluateTemplate(const QString &document,
                                                const QString &queryTemplate)
{
    return evaluateTemplate(document.toUtf8(), queryTemplate);
}

QString ParseInventoryXml::computerNameText(const QByteArray &document)
{
    QString text;
    if (DocumentGuard::check(document).verdict == DocumentGuard::Accepted)
        runQuery(
            document,
            orderedTemplate(InventoryTemplates::sectionTemplate(InventoryTemplates::ComputerName)),
            &text);
    text.remove(QStringLiteral("<sql>"));
    text.remove(QStringLiteral("</sql>"));
    // Removing both tags joins several rows into one text; a refused document or one with no row
    // gives ''.
    return text.isEmpty() ? QStringLiteral("''") : text;
}

QVector<ValueRows> ParseInventoryXml::evaluateValues(const QByteArray &document,
                                                     const QStringList &templates,
                                                     bool *withinBudget)
{
    QVector<ValueRows> sections;
    // The streaming reader is tried first; only when it does not return Read are the templates
    // evaluated through queries.
    if (TemplateReader(templates).read(document, &sections) == TemplateReader::Read) {
        if (withinBudget)
            *withinBudget = true;
        return sections;
    }
    return evaluateWithQueries(document, templates, withinBudget);
}

QVector<ValueRows> ParseInventoryXml::evaluateWithQueries(const QByteArray &document,
                                                          const QStringList &templates,
                                                          bool *withinBudget)
{
    // Each evaluateWithin() call charges the full document size. Example: with 64 MiB and a 20 MiB
    // document, the first reading leaves 44, a split half leaves 24, a further split 4, and the
    // next reading finds 4 below 20 and sets -1.
    qint64 budget = kMaxEvaluatedBytes;
    const QVector<ValueRows> sections = evaluateWithin(document, templates, &budget);
    if (withinBudget)
        *withinBudget = budget >= 0;
    return sections;
}

QVector<ValueRows> ParseInventoryXml::evaluateWithin(const QByteArray &document,
                                                     const QStringList &templates, qint64 *budget)
{
    // A negative budget marks it spent; the groups still to read stay empty.
    if (*budget < document.size()) {
        *budget = -1;
        return QVector<ValueRows>(templates.size());
    }
    *budget -= document.size();
    QVector<ValueRows> sections;
    if (evaluateMarked(document, templates, &sections))
        return sections;
    // A lone failing template gets one empty section instead of another split.
    if (templates.size() == 1)
        return QVector<ValueRows>(1);
    // Some template fails on this document: halve the group until the failing ones stand
    // alone, which costs a few readings instead of one per template.
    qCDebug(lcIngestion) << "evaluation of" << templates.size() << "templates failed, splitting";
    // Example: five templates split into two and three; concatenating the halves keeps the
    // sections in template order.
    const int half = templates.size() / 2;
    QVector<ValueRows> first = evaluateWithin(document, templates.mid(0, half), budget);
    return first + evaluateWithin(document, templates.mid(half), budget);
}

bool ParseInventoryXml::readDocument(const QByteArray &document, const QStringList &templates,
                                     const QString &kind, int machineId, const LogFunction &log,
                                     QVector<ValueRows> *values)
{
    DocumentGuard::Result verdict;
    // Refused carries the reader's own verdict, so the guard is run separately only on the query
    // path below.
    switch (TemplateReader(templates).read(document, values, &verdict)) {
    case TemplateReader::Read:
        return true;
    case TemplateReader::Refused:
        return accepted(verdict, kind, machineId, log);
    case TemplateReader::Unsupported:
        break;
    }
    if (!accepted(DocumentGuard::check(document), kind, machineId, log))
        return false;
    bool withinBudget = true;
    *values = evaluateWithQueries(document, templates, &withinBudget);
    if (withinBudget)
        return true;
    // Stored in part, the report would wipe sections it never had the chance to give.
    const QString line = tr("%1 of machine %2 refused: its templates fail, and reading it "
                            "again for each of them would take more than %3 bytes")
                             .arg(kind)
                             .arg(machineId)
                             .arg(kMaxEvaluatedBytes);
    qCWarning(lcIngestion).noquote() << line;
    if (log)
        log(line);
    return false;
}

// Empty documents are refused silently, malformed ones only to the lcIngestion warnings, and
// rejected ones also to the caller's log function; an unlisted verdict is refused.
bool ParseInventoryXml::accepted(const DocumentGuard::Result &result, const QString &kind,
                                 int machineId, const LogFunction &log)
{
    switch (result.verdict) {
    case DocumentGuard::Accepted:
        return true;
    case DocumentGuard::Empty:
        return false;
    case DocumentGuard::Malformed:
        qCWarning(lcIngestion) << kind << "of machine" << machineId
                               << "is not well-formed:" << result.reason;
        return false;
    case DocumentGuard::Rejected:
        qCWarning(lcIngestion) << kind << "of machine" << machineId << "refused:" << result.reason;
        if (log)
            log(tr("%1 of machine %2 refused: %3").arg(kind).arg(machineId).arg(result.reason));
        return false;
    }
    return false;
}

bool ParseInventoryXml::payloadDocument(const QString &payload, const QString &kind, int machineId,
                                        const LogFunction &log, QByteArray *document)
{
    // One character per byte: the size is known before any copy.
    if (payload.size() > kMaxDocumentBytes) {
        // accepted() is called for its logging; the payload is refused whatever it returns.
        accepted(DocumentGuard::tooLarge(payload.size()), kind, machineId, log);
        return false;
    }
    *document = DocumentGuard::transportBytes(payload);
    return true;
}

void ParseInventoryXml::storeInventory(int machineId, const QByteArray &document,
                                       const LogFunction &log, const QSqlDatabase &db)
{
    const QString kind = tr("Inventory document");
    QVector<ValueRows> sections;
    if (!readDocument(document, InventoryTemplates::sectionTemplates(), kind, machineId, log,
                      &sections))
        return;
    // One timestamp is taken for the whole report, so every row stored for it carries the same
    // created_at and updated_at.
    InventoryStore::store(db, machineId, sections, DateTimeText::now());
}

void ParseInventoryXml::storeInventory(int machineId, const QString &payload,
                                       const LogFunction &log, const QSqlDatabase &db)
{
    QByteArray document;
    if (payloadDocument(payload, tr("Inventory document"), machineId, log, &document))
        storeInventory(machineId, document, log, db);
}

void ParseInventoryXml::storeAlarms(int machineId, const QByteArray &document,
                                    const LogFunction &log, const QSqlDatabase &db)
{
    const QString kind = tr("Alarm document");
    QVector<ValueRows> kinds;
    if (!readDocument(document, InventoryTemplates::alarmTemplates(), kind, machineId, log, &kinds))
        return;
    AlarmStore::store(db, machineId, kinds, DateTimeText::now());
}

void ParseInventoryXml::storeAlarms(int machineId, const QString &payload, const LogFunction &log,
                                    const QSqlDatabase &db)
{
    QByteArray document;
    if (payloadDocument(payload, tr("Alarm document"), machineId, log, &document))
        storeAlarms(machineId, document, log, db);
}
