/*
 * Scans a UTF-8 XML document held in memory into start elements, end elements, character data and
 * end of document. It returns Unsure for anything outside the plain subset it handles, such as
 * processing instructions, document types, namespaces, non-ASCII names, carriage returns or other
 * encodings, leaving such input to QXmlStreamReader. next() drives the scan from the position at
 * and dispatches to startTag, endTag, text, cdata and comment. Open element names are kept on open
 * as offset and length pairs, and a self-closing tag sets closePending so the next call yields its
 * EndElement. Character checks share per-context byte-class tables and strict UTF-8 decoding.
 * References are validated while scanning and resolved later by appendText, which keeps verbatim
 * text as it stands and otherwise replaces references and re-escapes markup characters. The
 * scanner points into the document's bytes, so the QByteArray must outlive it and any verbatim
 * text appendText gives back.
 */
#include "plainxmlscanner.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{

bool isSpace(char c)
{
    // A carriage return is left to QXmlStreamReader, which normalizes line ends.
    return c == ' ' || c == '\t' || c == '\n';
}

// Names are ASCII only; skipName() refuses a colon or a non-ASCII byte after them.
bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A character XML allows in a document, less the carriage return (see isSpace).
bool isAllowed(uint c)
{
    return c == '\t' || c == '\n' || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
           (c >= 0x10000 && c <= 0x10ffff);
}

// Reads one multi-byte UTF-8 character at *at, strictly (no overlong forms, no surrogates).
bool readUtf8(const char **at, const char *end, uint *character)
{
    // Lead bytes 0xc2 to 0xdf start two-byte forms, 0xe0 to 0xef three and 0xf0 to 0xf4 four; 0xc0
    // and 0xc1 could only begin overlong forms, and anything above 0xf4 would pass 0x10ffff.
    const auto *p = reinterpret_cast<const uchar *>(*at);
    const auto *last = reinterpret_cast<const uchar *>(end);
    int more;
    uint c = p[0];
    if (c >= 0xc2 && c < 0xe0) {
        more = 1;
        c &= 0x1f;
    } else if (c >= 0xe0 && c < 0xf0) {
        more = 2;
        c &= 0x0f;
    } else if (c >= 0xf0 && c < 0xf5) {
        more = 3;
        c &= 0x07;
    } else {
        return false;
    }
    // The character needs more + 1 bytes before end; a three-byte lead two bytes before the end is
    // refused.
    if (last - p <= more)
        return false;
    for (int i = 1; i <= more; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return false;
        c = (c << 6) | (p[i] & 0x3f);
    }
    // Example: E0 80 80 decodes to 0, below the three-byte least of 0x800, and is refused as
    // overlong; surrogates fail isAllowed().
    static const uint least[] = {0, 0x80, 0x800, 0x10000};
    // QXmlStreamReader's decoder drops a byte order mark wherever it stands.
    if (c < least[more] || !isAllowed(c) || c == 0xfeff)
        return false;
    *at += more + 1;
    *character = c;
    return true;
}

// What a byte means to a scan of characters.
enum ByteClass : uchar { Pass, Stop, Wide, Refused };

// Bytes 0x80 and above are Wide and go through readUtf8(); control bytes other than tab and
// newline, carriage return included, are Refused; the stop characters then override their entries.
struct ByteClasses {
    uchar of[256];
    explicit ByteClasses(const char *stops)
    {
        for (int c = 0; c < 256; ++c)
            of[c] = c >= 0x80 ? Wide : (c < 0x20 && c != '\t' && c != '\n') ? Refused : Pass;
        for (; *stops; ++stops)
            of[uchar(*stops)] = Stop;
    }
};

// kText stops at the bytes text() must look at, kWithin has no stops and only checks comment and
// CDATA bodies, and the quoted tables stop at their own quote, '<' or '&'.
const ByteClasses kText("<&>");
const ByteClasses kWithin("");
const ByteClasses kQuoted("\"<&");
const ByteClasses kApostrophed("'<&");

// Checks characters up to the first stop byte (or the end); false at a character XML does
// not allow or at a byte that is not UTF-8.
bool skipCharacters(const char **at, const char *end, const ByteClasses &classes)
{
    // Reaching end counts as success, so callers test p against end themselves.
    const char *p = *at;
    while (p != end) {
        switch (classes.of[uchar(*p)]) {
        case Pass:
            ++p;
            continue;
        case Wide: {
            uint character;
            if (!readUtf8(&p, end, &character))
                return false;
            continue;
        }
        case Stop:
            *at = p;
            return true;
        default:
            return false;
        }
    }
    *at = p;
    return true;
}

// The first occurrence of text in [from, end), or nullptr.
const char *findText(const char *from, const char *end, std::string_view text)
{
    const size_t found = std::string_view(from, size_t(end - from)).find(text);
    return found == std::string_view::npos ? nullptr : from + found;
}

// Example: 0xe9 takes the two-byte branch: 0xc0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void appendUtf8(QByteArray *out, uint c)
{
    char bytes[4];
    int size;
    if (c < 0x80) {
        bytes[0] = char(c);
        size = 1;
    } else if (c < 0x800) {
        bytes[0] = char(0xc0 | (c >> 6));
        bytes[1] = char(0x80 | (c & 0x3f));
        size = 2;
    } else if (c < 0x10000) {
        bytes[0] = char(0xe0 | (c >> 12));
        bytes[1] = char(0x80 | ((c >> 6) & 0x3f));
        bytes[2] = char(0x80 | (c & 0x3f));
        size = 3;
    } else {
        bytes[0] = char(0xf0 | (c >> 18));
        bytes[1] = char(0x80 | ((c >> 12) & 0x3f));
        bytes[2] = char(0x80 | ((c >> 6) & 0x3f));
        bytes[3] = char(0x80 | (c & 0x3f));
        size = 4;
    }
    out->append(bytes, size);
}

// Only '&', '<' and '>' are written as references; a resolved apostrophe or quotation mark is
// written as the plain character.
void appendEscaped(QByteArray *out, uint c)
{
    if (c == '&')
        out->append("&amp;");
    else if (c == '<')
        out->append("&lt;");
    else if (c == '>')
        out->append("&gt;");
    else
        appendUtf8(out, c);
}

// The character a reference at *at (on its '&') stands for; the reference was checked
// when it was scanned.
uint resolve(const char **at)
{
    const char *p = *at + 1;
    // Precondition: reference() found the semicolon within the 12 bytes after the '&'.
    const char *semicolon = static_cast<const char *>(std::memchr(p, ';', 12));
    *at = semicolon + 1;
    if (*p != '#') {
        static const struct {
            const char *name;
            uint character;
        } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
        for (const auto &entry : named) {
            if (size_t(semicolon - p) == std::strlen(entry.name) &&
                std::memcmp(p, entry.name, size_t(semicolon - p)) == 0)
                return entry.character;
        }
        // Zero marks an unknown name; reference() refuses it.
        return 0;
    }
    ++p;
    const bool hex = *p == 'x';
    // Example: "&#x41;" parses "41" in base 16 to 0x41, and "&#65;" gives 65; nine hex digits
    // overflow uint, toUInt() returns 0, and reference() refuses that as not allowed.
    return uint(
        QByteArray::fromRawData(p + hex, int(semicolon - p - hex)).toUInt(nullptr, hex ? 16 : 10));
}

} // namespace

PlainXmlScanner::PlainXmlScanner(const QByteArray &document)
    : begin(document.constData()), at(begin), end(begin + document.size())
{
}

PlainXmlScanner::Token PlainXmlScanner::next()
{
    // A self-closing tag was returned as StartElement with its entry left on open; this call pops
    // it and reports the matching EndElement without reading input.
    if (closePending) {
        closePending = false;
        const QPair<int, int> element = open.takeLast();
        nameBegin = begin + element.first;
        nameSize = element.second;
        rootClosed = open.isEmpty();
        return EndElement;
    }
    // The declaration is accepted only at the document's first byte and followed by a blank;
    // "<?xml" anywhere else reaches the '?' case below and gives Unsure.
    if (at == begin && end - begin >= 6 && std::memcmp(at, "<?xml", 5) == 0 && isSpace(at[5]) &&
        !declaration())
        return Unsure;
    for (;;) {
        // End of input is EndDocument only once the root has closed; an empty or truncated
        // document is Unsure.
        if (at == end)
            return rootClosed && open.isEmpty() ? EndDocument : Unsure;
        if (*at != '<') {
            if (!open.isEmpty())
                return text();
            // Outside the root element only blanks are allowed.
            while (at != end && isSpace(*at))
                ++at;
            if (at != end && *at != '<')
                return Unsure;
            continue;
        }
        if (end - at < 2)
            return Unsure;
        switch (at[1]) {
        case '/':
            return endTag();
        case '?': // a processing instruction: rare, left to QXmlStreamReader
            return Unsure;
        case '!':
            if (end - at >= 4 && std::memcmp(at, "<!--", 4) == 0) {
                if (!comment())
                    return Unsure;
                continue;
            }
            // CDATA is accepted only inside an element; outside one, and for any other "<!" form
            // such as a document type, the result is Unsure.
            if (!open.isEmpty() && end - at >= 9 && std::memcmp(at, "<![CDATA[", 9) == 0)
                return cdata();
            return Unsure;
        default:
            return startTag();
        }
    }
}

const char *PlainXmlScanner::skipName(const char *p) const
{
    if (p == end || !isNameStart(*p))
        return nullptr;
    while (++p != end && isNameChar(*p)) {
    }
    // A colon (a namespace prefix) or a non-ASCII name character is left to QXmlStreamReader.
    if (p != end && (*p == ':' || uchar(*p) >= 0x80))
        return nullptr;
    return p;
}

const char *PlainXmlScanner::skipSpace(const char *p) const
{
    while (p != end && isSpace(*p))
        ++p;
    return p;
}

PlainXmlScanner::Token PlainXmlScanner::startTag()
{
    if (rootClosed)
        return Unsure; // a second root element
    const char *p = at + 1;
    const char *nameEnd = skipName(p);
    if (!nameEnd)
        return Unsure;
    nameBegin = p;
    nameSize = int(nameEnd - p);
    p = nameEnd;
    QVarLengthArray<QLatin1String, 8> attributes;
    for (;;) {
        const char *afterSpace = skipSpace(p);
        if (afterSpace == end)
            return Unsure;
        if (*afterSpace == '>') {
            at = afterSpace + 1;
            break;
        }
        if (*afterSpace == '/') {
            if (end - afterSpace < 2 || afterSpace[1] != '>')
                return Unsure;
            at = afterSpace + 2;
            closePending = true;
            break;
        }
        if (afterSpace == p)
            return Unsure; // attributes must be apart
        const char *attributeEnd = skipName(afterSpace);
        if (!attributeEnd)
            return Unsure;
        const QLatin1String attribute(afterSpace, int(attributeEnd - afterSpace));
        // A default namespace declaration or a repeated attribute name gives Unsure; prefixed
        // xmlns forms already fail in skipName() at the colon.
        if (attribute == QLatin1String("xmlns") ||
            std::find(attributes.cbegin(), attributes.cend(), attribute) != attributes.cend())
            return Unsure;
        attributes.append(attribute);
        p = skipSpace(attributeEnd);
        if (p == end || *p != '=')
            return Unsure;
        p = skipSpace(p + 1);
        if (!attributeValue(&p))
            return Unsure;
    }
    // Self-closing elements are pushed too, so next() can pop them through closePending; the stack
    // holds offsets into the document rather than pointers.
    open.append({int(nameBegin - begin), nameSize});
    return StartElement;
}

bool PlainXmlScanner::attributeValue(const char **at) const
{
    const char *p = *at;
    if (p == end || (*p != '"' && *p != '\''))
        return false;
    const char quote = *p;
    const ByteClasses &classes = quote == '"' ? kQuoted : kApostrophed;
    ++p;
    for (;;) {
        // A '<' in the value is refused, and each '&' must be a valid reference; the value itself
        // is not kept.
        if (!skipCharacters(&p, end, classes) || p == end || *p == '<')
            return false;
        if (*p == quote)
            break;
        if (!reference(&p))
            return false;
    }
    *at = p + 1;
    return true;
}

PlainXmlScanner::Token PlainXmlScanner::endTag()
{
    if (open.isEmpty())
        return Unsure;
    const QPair<int, int> element = open.last();
    const char *p = at + 2;
    // The close tag must repeat the innermost open name byte for byte; with "a" open, "</ab>"
    // passes this compare and is caught by the name check below.
    if (end - p < element.second || std::memcmp(p, begin + element.first, element.second) != 0)
        return Unsure;
    p += element.second;
    if (p != end && isNameChar(*p))
        return Unsure; // a longer name
    p = skipSpace(p);
    if (p == end || *p != '>')
        return Unsure;
    at = p + 1;
    open.removeLast();
    nameBegin = begin + element.first;
    nameSize = element.second;
    rootClosed = open.isEmpty();
    return EndElement;
}

PlainXmlScanner::Token PlainXmlScanner::text()
{
    const char *p = at;
    // Text stays verbatim only while no '&' or '>' is met, so appendText() can point at it
    // unchanged.
    textIsVerbatim = true;
    for (;;) {
        if (!skipCharacters(&p, end, kText))
            return Unsure;
        if (p == end || *p == '<')
            break;
        textIsVerbatim = false;
        if (*p == '&') {
            if (!reference(&p))
                return Unsure;
        } else {
            // "]]>" may not stand in text.
            if (p - at >= 2 && p[-1] == ']' && p[-2] == ']')
                return Unsure;
            // Reached only on '>': it is kept as text and written back as "&gt;" by appendText();
            // "a]]>b" would have been refused just above.
            ++p;
        }
    }
    textBegin = at;
    textEnd = p;
    textIsCdata = false;
    at = p;
    return Characters;
}

PlainXmlScanner::Token PlainXmlScanner::cdata()
{
    const char *p = at + 9;
    const char *close = findText(p, end, "]]>");
    if (!close)
        return Unsure;
    const char *check = p;
    // The body between the markers must hold allowed characters in valid UTF-8; since it is not
    // verbatim, appendText() re-escapes it, so "a&b<c" becomes "a&amp;b&lt;c".
    if (!skipCharacters(&check, close, kWithin) || check != close)
        return Unsure;
    textBegin = p;
    textEnd = close;
    textIsCdata = true;
    textIsVerbatim = false;
    at = close + 3;
    return Characters;
}

bool PlainXmlScanner::comment()
{
    const char *p = at + 4;
    // "--" only as the comment's end.
    const char *dashes = findText(p, end, "--");
    // Example: "<!-- a -- b -->" finds "--" followed by a space and is refused; the body is then
    // checked for allowed characters only.
    if (!dashes || end - dashes < 3 || dashes[2] != '>')
        return false;
    const char *check = p;
    if (!skipCharacters(&check, dashes, kWithin) || check != dashes)
        return false;
    at = dashes + 3;
    return true;
}

bool PlainXmlScanner::declaration()
{
    // <?xml version="1.0" [encoding="UTF-8"] [standalone="yes"|"no"] ?>
    const char *p = at + 5;
    const auto pseudoAttribute = [&](const char *name, QByteArray *value) {
        // The lambda advances p only on success, so an absent optional pseudo-attribute leaves p
        // for the next one; each must follow a blank, and they must come in the order version,
        // encoding, standalone.
        const char *q = skipSpace(p);
        const size_t size = std::strlen(name);
        if (q == p || size_t(end - q) < size || std::memcmp(q, name, size) != 0)
            return false;
        q = skipSpace(q + size);
        if (q == end || *q != '=')
            return false;
        q = skipSpace(q + 1);
        if (q == end || (*q != '"' && *q != '\''))
            return false;
        const char *close = static_cast<const char *>(std::memchr(q + 1, *q, size_t(end - q - 1)));
        if (!close)
            return false;
        *value = QByteArray(q + 1, int(close - q - 1));
        p = close + 1;
        return true;
    };
    QByteArray value;
    if (!pseudoAttribute("version", &value) || value != "1.0")
        return false;
    // Example: encoding "UTF-8" passes after lowering, while "latin1" gives Unsure.
    if (pseudoAttribute("encoding", &value) && value.toLower() != "utf-8")
        return false;
    if (pseudoAttribute("standalone", &value) && value != "yes" && value != "no")
        return false;
    p = skipSpace(p);
    if (end - p < 2 || p[0] != '?' || p[1] != '>')
        return false;
    at = p + 2;
    return true;
}

bool PlainXmlScanner::reference(const char **at) const
{
    const char *p = *at + 1;
    // The semicolon must lie within 12 bytes after the '&' (fewer near the end), which keeps
    // resolve()'s search in bounds; "&;" is refused.
    const char *semicolon =
        static_cast<const char *>(std::memchr(p, ';', size_t(std::min<qint64>(end - p, 12))));
    if (!semicolon || semicolon == p)
        return false;
    if (*p == '#') {
        // Only a lowercase x marks hexadecimal, and at least one digit must follow.
        const bool hex = p + 1 != semicolon && p[1] == 'x';
        const char *digits = p + 1 + hex;
        if (digits == semicolon)
            return false;
        for (const char *d = digits; d != semicolon; ++d) {
            const bool digit = (*d >= '0' && *d <= '9') ||
                               (hex && ((*d >= 'a' && *d <= 'f') || (*d >= 'A' && *d <= 'F')));
            if (!digit)
                return false;
        }
        const char *q = *at;
        // Example: "&#13;" resolves to a carriage return, which isAllowed() excludes, so the
        // reference is refused; "&#0;" likewise.
        if (!isAllowed(resolve(&q)))
            return false;
    } else {
        const char *q = *at;
        // Only the five predefined names resolve; any other, such as "&nbsp;", gives 0 and is
        // refused.
        if (resolve(&q) == 0)
            return false;
    }
    *at = semicolon + 1;
    return true;
}

void PlainXmlScanner::appendText(QByteArray *out) const
{
    if (textIsVerbatim) {
        // Most values are one piece of text: point at it; the caller copies it only once.
        if (out->isEmpty())
            *out = QByteArray::fromRawData(textBegin, int(textEnd - textBegin));
        else
            out->append(textBegin, int(textEnd - textBegin));
        return;
    }
    const char *p = textBegin;
    while (p != textEnd) {
        // Copy the run up to the next byte that changes, then that byte's replacement.
        const char *run = p;
        while (p != textEnd && *p != '&' && *p != '<' && *p != '>')
            ++p;
        out->append(run, int(p - run));
        if (p == textEnd)
            break;
        // In CDATA an '&' is plain text and is written as "&amp;"; in ordinary text '<' cannot
        // occur, so that branch serves CDATA only.
        if (*p == '&' && !textIsCdata) {
            appendEscaped(out, resolve(&p));
        } else {
            appendEscaped(out, uchar(*p));
            ++p;
        }
    }
}
