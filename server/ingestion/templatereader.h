#pragma once

#include "documentguard.h"
#include "inventoryvalues.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstring>

// Reads the rows of path templates in one streaming pass over a document, without the query
// engine, for the templates that have the plain shape every inventory and alarm template has:
//
//     doc($data)/a/b/c/<sql>'{string(X)}','{string(.)}'</sql>
//
// Each value comes out exactly as the engine's serializer writes it ("&", "<" and ">" as
// entity references). Whenever a document holds something the engine would answer in a way
// this reader does not reproduce (a value element given twice in one row, namespaces, entity
// references the reader leaves unresolved, characters outside XML's range), read() gives up
// and the caller asks the engine instead.
//
// The pass also makes the guard's checks (DocumentGuard::check), so that a document is parsed
// once: a document the guard refuses comes back Refused with the guard's own verdict.
class TemplateReader
{
public:
    explicit TemplateReader(const QStringList &templates);

    // True when every template has the plain shape.
    bool covers() const { return plain; }
    enum Outcome {
        Read,       // the guard accepts the document; sections holds its rows
        Refused,    // the guard refuses it; verdict says why
        Unsupported // the engine must answer, after DocumentGuard::check()
    };

    // Plain documents are read by PlainXmlScanner; QXmlStreamReader reads what it leaves.
    // The other choices are there to check one against the other.
    enum Readers { ScannerThenQtReader, ScannerOnly, QtReaderOnly };

    // The value rows of every template, in document order. With ScannerOnly, Unsupported
    // also stands for a document the scanner leaves to QXmlStreamReader.
    Outcome read(const QByteArray &document, QVector<ValueRows> *sections,
                 DocumentGuard::Result *verdict = nullptr,
                 Readers readers = ScannerThenQtReader) const;

private:
    // An element name of a template, also as bytes to compare with the scanner's names
    // without converting them (the names are ASCII).
    struct Name {
        Name() = default;
        explicit Name(const QString &name) : text(name), latin1(name.toLatin1()) {}
        bool operator==(const QStringRef &name) const { return name == text; }
        bool operator==(QLatin1String name) const
        {
            return name.size() == latin1.size() &&
                   std::memcmp(name.data(), latin1.constData(), size_t(name.size())) == 0;
        }
        QString text;
        QByteArray latin1;
    };
    // A value of a row: the string value of the child element named name, or of the row's
    // own element when name is empty ("string(.)").
    struct Row {
        int templateIndex = 0;
        int valueCount = 0;
        QVector<int> ownValues;
        // Few per row: a short list compares names without copying them out of the reader.
        QVector<QPair<Name, QVector<int>>> childValues;
    };
    struct PathStep {
        QVector<QPair<Name, int>> children;
        QVector<int> rows; // indexes into rowShapes of the templates whose rows end here
    };

    bool parse(int templateIndex, const QString &queryTemplate);
    template <class ElementName> int childStep(int step, const ElementName &name) const;
    template <class Tokens>
    Outcome walk(Tokens &tokens, QVector<ValueRows> *sections,
                 DocumentGuard::Result *verdict) const;

    QVector<PathStep> steps;
    QVector<Row> rowShapes;
    int templateCount = 0;
    bool plain = true;
};
