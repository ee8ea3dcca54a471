/*
 * Screens a raw document before the query engine parses it. screen makes the cheap checks on the
 * bytes, in order: blank, size, NUL, DTD markers. check then streams through the document with
 * QXmlStreamReader, counting depth and elements with a Counter, and stops at the first limit
 * passed, at a DTD token or at the end.
 */
#include "documentguard.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("DocumentGuard", text);
}

DocumentGuard::Result verdict(DocumentGuard::Verdict verdict, const QString &reason = QString())
{
    DocumentGuard::Result result;
    result.verdict = verdict;
    result.reason = reason;
    return result;
}

// "<!DOCTYPE" or "<!ENTITY" anywhere. An exclamation mark is rare in a document, so looking
// for it with memchr is several times faster than searching for either text.
bool declaresDtd(const QByteArray &document)
{
    const char *data = document.constData();
    const char *end = data + document.size();
    // A '!' counts only when a '<' comes just before it; the search resumes one byte past each
    // hit, so every '!' is looked at once.
    for (const char *at = data;
         (at = static_cast<const char *>(std::memchr(at, '!', size_t(end - at)))); ++at) {
        if (at == data || at[-1] != '<')
            continue;
        // fromRawData wraps the remainder without copying, so the prefix tests cost no allocation.
        const QByteArray rest = QByteArray::fromRawData(at + 1, int(end - at - 1));
        if (rest.startsWith("DOCTYPE") || rest.startsWith("ENTITY"))
            return true;
    }
    return false;
}

} // namespace

QByteArray DocumentGuard::transportBytes(const QString &payload)
{
    // Example: a payload of only Latin-1 characters maps byte for byte; a single character such as
    // U+20AC switches the whole text to UTF-8.
    for (const QChar c : payload) {
        if (c.unicode() > 0xff)
            return payload.toUtf8();
    }
    return payload.toLatin1();
}

DocumentGuard::Result DocumentGuard::tooLarge(qint64 size)
{
    return verdict(
        Rejected,
        tr("document of %1 bytes exceeds the limit of %2 bytes").arg(size).arg(kMaxDocumentBytes));
}

DocumentGuard::Result DocumentGuard::screen(const QByteArray &document)
{
    // Runs first, so an empty or whitespace-only document is Empty and never Rejected for its
    // size.
    const bool blank = std::all_of(document.cbegin(), document.cend(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
    if (blank)
        return verdict(Empty);
    if (document.size() > kMaxDocumentBytes)
        return tooLarge(document.size());
    // A NUL byte never belongs to UTF-8 XML; refusing it also keeps wide encodings out.
    if (std::memchr(document.constData(), '\0', size_t(document.size())))
        return verdict(Rejected, tr("document contains NUL bytes"));
    if (declaresDtd(document))
        return verdict(Rejected, tr("document declares a DTD"));
    return verdict(Accepted);
}

bool DocumentGuard::Counter::enter(Result *refusal)
{
    // Depth is tested before the element count, so a document past both limits is refused for
    // nesting; the 65th nested element fails.
    if (++depth > kMaxDocumentDepth) {
        *refusal =
            verdict(Rejected, tr("document nests deeper than %1 levels").arg(kMaxDocumentDepth));
        return false;
    }
    if (++elements > kMaxDocumentElements) {
        *refusal =
            verdict(Rejected, tr("document holds more than %1 elements").arg(kMaxDocumentElements));
        return false;
    }
    return true;
}

DocumentGuard::Result DocumentGuard::check(const QByteArray &document)
{
    const Result screened = screen(document);
    if (screened.verdict != Accepted)
        return screened;

    QXmlStreamReader reader(document);
    Counter counter;
    Result refusal;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        // A second check behind the byte screen.
        case QXmlStreamReader::DTD:
            return verdict(Rejected, tr("document declares a DTD"));
        case QXmlStreamReader::StartElement:
            if (!counter.enter(&refusal))
                return refusal;
            break;
        case QXmlStreamReader::EndElement:
            counter.leave();
            break;
        default:
            break;
        }
    }
    // Tested only after the loop, which stops at the first error because atEnd then holds.
    if (reader.hasError())
        return verdict(Malformed, reader.errorString());
    return verdict(Accepted);
}
