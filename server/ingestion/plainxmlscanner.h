#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QPair>
#include <QVector>

// Tokenizes the plain XML agents send straight from its UTF-8 bytes, several times faster
// than QXmlStreamReader, which decodes every character to UTF-16 first.
//
// It knows only a strict subset of XML: an optional declaration of version 1.0 in UTF-8,
// elements and attributes with ASCII names and no namespaces, text with the predefined and
// character references, CDATA sections and comments. Anything else, and anything
// malformed, ends the scan with Unsure: the caller then reads the document with
// QXmlStreamReader, whose verdict stands. So the scanner never has to reproduce an error,
// only never to accept what QXmlStreamReader refuses.
class PlainXmlScanner
{
public:
    enum Token {
        StartElement,
        EndElement,
        Characters,
        EndDocument,
        Unsure // outside the subset, or malformed
    };

    explicit PlainXmlScanner(const QByteArray &document);

    Token next();
    // The name of the element just started or ended.
    QLatin1String name() const { return QLatin1String(nameBegin, nameSize); }
    // Appends the text just read, in UTF-8, as the query engine's serializer writes it:
    // references resolved, then "&", "<" and ">" as entity references. An empty out may be
    // left pointing into the document, which must outlive it.
    void appendText(QByteArray *out) const;

private:
    Token startTag();
    Token endTag();
    Token text();
    Token cdata();
    bool comment();
    bool declaration();
    bool reference(const char **at) const;
    bool attributeValue(const char **at) const;
    const char *skipName(const char *at) const;
    const char *skipSpace(const char *at) const;

    const char *begin;
    const char *at;
    const char *end;
    const char *nameBegin = nullptr;
    int nameSize = 0;
    const char *textBegin = nullptr;
    const char *textEnd = nullptr;
    bool textIsCdata = false;
    bool textIsVerbatim = false; // no reference and no '>': copied as it stands
    bool closePending = false;   // an empty-element tag still owes its end
    bool rootClosed = false;
    // The open elements' names, as offsets into the document.
    QVector<QPair<int, int>> open;
};
