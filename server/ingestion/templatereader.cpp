/*
 * Reads report documents directly for query templates of one fixed shape, doc($data) followed by a
 * path and an <sql> body whose only expressions are string() of a child or of the element itself,
 * turning each document into rows of string values per template. The constructor compiles the
 * templates into a tree of path steps, each listing the row shapes ending there; one template of
 * another shape disables the reader. read screens the document, walks it first with
 * PlainXmlScanner through ScannerTokens and, when that pass gives up, again with QXmlStreamReader
 * through QtTokens, whose verdicts alone are reported. walk tracks the step of each open element,
 * opens a row where a path ends, and gathers text into collectors until their element closes.
 */
#include "templatereader.h"

#include "plainxmlscanner.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>

namespace
{

// No colon is allowed, so a template cannot name a prefixed element.
const QString kName = QStringLiteral("[A-Za-z_][A-Za-z0-9_.\\-]*");

// An open element whose text goes into values of one row.
template <class Text> struct Collector {
    // The depth of the element the text belongs to; its EndElement closes the collector.
    int depth;
    // The index of the template whose rows receive the value.
    int section;
    // The row's index within that template's rows.
    int row;
    // The positions in the row that receive the text; it points into rowShapes.
    const QVector<int> *values;
    Text text;
};

// Appends text as the serializer writes it; false for a character XML does not allow, whose
// fate is the engine's to decide.
bool appendEscaped(QString &out, const QStringRef &text)
{
    // Most values hold nothing to escape: one scan, then one copy.
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *special = begin;
    for (; special != end; ++special) {
        const ushort u = special->unicode();
        // Stops at the first character that may need escaping or refusing; tab, LF and CR stop the
        // scan too but are copied unchanged below. For "a&b" the loop stops at '&', "a" is copied,
        // then "&amp;b" is appended.
        if (u < 0x20 || u == '&' || u == '<' || u == '>' || u >= 0xfffe)
            break;
    }
    out.append(begin, int(special - begin));
    for (const QChar *c = special; c != end; ++c) {
        const ushort u = c->unicode();
        // Control characters other than tab, LF and CR are not XML characters.
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            return false;
        if (u == 0xfffe || u == 0xffff)
            return false;
        if (u == '&')
            out += QLatin1String("&amp;");
        else if (u == '<')
            out += QLatin1String("&lt;");
        else if (u == '>')
            out += QLatin1String("&gt;");
        else
            out += *c;
    }
    return true;
}

// What a walk over the document reads; Unsure sends the document to the query engine, or
// from the scanner to QXmlStreamReader.
enum Token { StartElement, EndElement, Characters, EndDocument, Unsure, Malformed };

// The tokens from QXmlStreamReader, whose verdicts stand.
class QtTokens
{
public:
    using Text = QString;
    // Malformed and the guard's refusals from this source are final verdicts.
    static constexpr bool decides = true;

    explicit QtTokens(const QByteArray &document) : reader(document) {}
    Token next()
    {
        // Tokens not handled here, such as comments, processing instructions and the start of the
        // document, are skipped.
        for (;;) {
            if (reader.atEnd())
                return reader.hasError() ? Malformed : EndDocument;
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                // An element with a prefix, a namespace or namespace declarations is left to the
                // query engine.
                if (!reader.prefix().isEmpty() || !reader.namespaceUri().isEmpty() ||
                    !reader.namespaceDeclarations().isEmpty())
                    return Unsure;
                return StartElement;
            case QXmlStreamReader::EndElement:
                return EndElement;
            case QXmlStreamReader::Characters:
                return Characters;
            // A DTD or an unresolved entity reference is left to the query engine.
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
                return Unsure;
            default:
                break;
            }
        }
    }
    QStringRef name() const { return reader.name(); }
    bool appendText(QString *out) const { return appendEscaped(*out, reader.text()); }
    static QString value(const QString &text) { return text; }
    QString errorString() const { return reader.errorString(); }

private:
    QXmlStreamReader reader;
};

// The same from the scanner of plain documents, which leaves the rest to QtTokens.
class ScannerTokens
{
public:
    using Text = QByteArray;
    // Refusals from this source only end the pass, and QtTokens then reads the document.
    static constexpr bool decides = false;

    explicit ScannerTokens(const QByteArray &document) : scanner(document) {}
    Token next()
    {
        // Guards the cast below, which maps the scanner's tokens by value.
        static_assert(int(PlainXmlScanner::StartElement) == StartElement &&
                          int(PlainXmlScanner::EndElement) == EndElement &&
                          int(PlainXmlScanner::Characters) == Characters &&
                          int(PlainXmlScanner::EndDocument) == EndDocument &&
                          int(PlainXmlScanner::Unsure) == Unsure,
                      "the scanner's tokens are the first of the walk's");
        return Token(scanner.next());
    }
    QLatin1String name() const { return scanner.name(); }
    bool appendText(QByteArray *out) const
    {
        // The scanner's appendText cannot refuse text, so this always succeeds.
        scanner.appendText(out);
        return true;
    }
    // Empty as null, as QtTokens leaves a value that no text reached.
    static QString value(const QByteArray &text)
    {
        // With its size, as fromUtf8(QByteArray) would first look for a NUL byte.
        return text.isEmpty() ? QString() : QString::fromUtf8(text.constData(), text.size());
    }
    // Never consulted: the scanner has no token that maps to Malformed.
    QString errorString() const { return QString(); }

private:
    PlainXmlScanner scanner;
};

} // namespace

TemplateReader::TemplateReader(const QStringList &templates) : templateCount(templates.size())
{
    // Step 0 stands for the document node; the first name of each path is its child.
    steps.append(PathStep()); // above the root element
    // Stops at the first template of another shape, leaving plain false for the whole reader.
    for (int i = 0; i < templates.size() && plain; ++i)
        plain = parse(i, templates.at(i));
}

bool TemplateReader::parse(int templateIndex, const QString &queryTemplate)
{
    // For "doc($data)/report/disk/<sql>({string(name)}, {string(.)})</sql>" the first capture is
    // "/report/disk" and the second the body; the body may span lines.
    static const QRegularExpression shape(
        QStringLiteral("^doc\\(\\$data\\)((?:/%1)+)/<sql>(.*)</sql>$").arg(kName),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression value(QStringLiteral("^string\\((%1|\\.)\\)$").arg(kName));
    const QRegularExpressionMatch match = shape.match(queryTemplate);
    if (!match.hasMatch())
        return false;

    Row row;
    row.templateIndex = templateIndex;
    const QString body = match.captured(2);
    int pos = 0;
    while (pos < body.size()) {
        const int open = body.indexOf(QLatin1Char('{'), pos);
        // The text from pos up to the next '{', or to the end of the body when there is none.
        const QStringRef literal = body.midRef(pos, (open < 0 ? body.size() : open) - pos);
        // Literal text between the values must be text alone for the rows to be only values.
        for (const QChar c : literal) {
            // Any '}', '<' or '&' outside the braces would make the body more than literal text
            // and values, so the template is refused.
            if (c == QLatin1Char('}') || c == QLatin1Char('<') || c == QLatin1Char('&'))
                return false;
        }
        if (open < 0)
            break;
        const int close = body.indexOf(QLatin1Char('}'), open);
        if (close < 0)
            return false;
        const QRegularExpressionMatch expression =
            value.match(body.mid(open + 1, close - open - 1));
        if (!expression.hasMatch())
            return false;
        const QString name = expression.captured(1);
        // "." takes the row element's own text, so its positions go to ownValues.
        if (name == QLatin1String(".")) {
            row.ownValues.append(row.valueCount);
        } else {
            // A child named twice shares one entry listing every position: {string(a)},
            // {string(.)}, {string(a)} gives a at 0 and 2, own value at 1, and valueCount 3.
            auto child =
                std::find_if(row.childValues.begin(), row.childValues.end(),
                             [&name](const auto &entry) { return entry.first.text == name; });
            if (child == row.childValues.end())
                child = row.childValues.insert(row.childValues.end(), {Name(name), {}});
            child->second.append(row.valueCount);
        }
        ++row.valueCount;
        pos = close + 1;
    }

    int step = 0;
    // mid(1) drops the leading '/'; templates sharing a path prefix share its steps.
    for (const QString &name : match.captured(1).mid(1).split(QLatin1Char('/'))) {
        int next = childStep(step, QStringRef(&name));
        if (next < 0) {
            next = steps.size();
            steps[step].children.append({Name(name), next});
            steps.append(PathStep());
        }
        step = next;
    }
    // The row shape hangs on the step where its path ends.
    steps[step].rows.append(rowShapes.size());
    rowShapes.append(row);
    return true;
}

template <class ElementName> int TemplateReader::childStep(int step, const ElementName &name) const
{
    for (const auto &child : steps.at(step).children) {
        if (child.first == name)
            return child.second;
    }
    return -1;
}

TemplateReader::Outcome TemplateReader::read(const QByteArray &document,
                                             QVector<ValueRows> *sections,
                                             DocumentGuard::Result *verdict, Readers readers) const
{
    if (!plain)
        return Unsupported;
    // Screened before either reader, and that refusal is returned as it stands.
    const DocumentGuard::Result refusal = DocumentGuard::screen(document);
    if (refusal.verdict != DocumentGuard::Accepted) {
        if (verdict)
            *verdict = refusal;
        return Refused;
    }
    // QtReaderOnly skips the scanner; ScannerOnly returns the scanner's outcome even when it is
    // Unsupported.
    if (readers != QtReaderOnly) {
        ScannerTokens tokens(document);
        const Outcome outcome = walk(tokens, sections, verdict);
        if (outcome != Unsupported || readers == ScannerOnly)
            return outcome;
    }
    QtTokens tokens(document);
    return walk(tokens, sections, verdict);
}

template <class Tokens>
TemplateReader::Outcome TemplateReader::walk(Tokens &tokens, QVector<ValueRows> *sections,
                                             DocumentGuard::Result *verdict) const
{
    using Text = typename Tokens::Text;
    // One list of rows per template, in template order.
    QVector<ValueRows> result(templateCount);
    // Per open element: its path step, or -1 off every path.
    QVector<int> stepAt{0};
    // Per row shape: the values its open row has seen.
    QVector<QVector<bool>> seen(rowShapes.size());
    QVector<Collector<Text>> collectors;
    DocumentGuard::Counter counter;
    DocumentGuard::Result refusal;

    for (;;) {
        switch (tokens.next()) {
        case StartElement: {
            // The guard counts each element as it opens and may refuse the document.
            if (!counter.enter(&refusal)) {
                // Only QXmlStreamReader's pass gives the guard's verdict.
                if (!Tokens::decides)
                    return Unsupported;
                if (verdict)
                    *verdict = refusal;
                return Refused;
            }
            const int depth = stepAt.size();
            const int parentStep = stepAt.last();
            const auto name = tokens.name();
            // Only a parent on some path can be a row element whose children carry values.
            if (parentStep >= 0) {
                // A child of an open row element may hold one of its values.
                for (const int shape : steps.at(parentStep).rows) {
                    const Row &row = rowShapes.at(shape);
                    const auto values =
                        std::find_if(row.childValues.cbegin(), row.childValues.cend(),
                                     [&name](const auto &entry) { return entry.first == name; });
                    if (values == row.childValues.cend())
                        continue;
                    // The engine refuses string() of two elements.
                    if (seen[shape].at(values->second.first()))
                        return Unsupported;
                    for (const int v : values->second)
                        seen[shape][v] = true;
                    // Paths have fixed depths, so the parent's row is the last one appended for
                    // its template.
                    collectors.append({depth, row.templateIndex,
                                       result.at(row.templateIndex).size() - 1, &values->second,
                                       Text()});
                }
            }
            // Off a path the step is -1, and every descendant stays off too.
            const int step = parentStep < 0 ? -1 : childStep(parentStep, name);
            stepAt.append(step);
            if (step < 0)
                break;
            for (const int shape : steps.at(step).rows) {
                const Row &row = rowShapes.at(shape);
                // A new row starts with no value seen; fill also sizes the flags to the row's
                // value count.
                seen[shape].fill(false, row.valueCount);
                result[row.templateIndex].append(QStringList());
                QStringList &values = result[row.templateIndex].last();
                values.reserve(row.valueCount);
                // Values start null; any that no text reaches stay null.
                for (int v = 0; v < row.valueCount; ++v)
                    values.append(QString());
                // The element's own text is collected at its own depth, so its EndElement closes
                // it.
                if (!row.ownValues.isEmpty())
                    collectors.append({depth, row.templateIndex,
                                       result.at(row.templateIndex).size() - 1, &row.ownValues,
                                       Text()});
            }
            break;
        }
        case EndElement: {
            counter.leave();
            const int depth = stepAt.size() - 1;
            // Collectors are appended in depth order, so every one closing here sits at the end of
            // the list.
            while (!collectors.isEmpty() && collectors.last().depth == depth) {
                const Collector<Text> collector = collectors.takeLast();
                QStringList &values = result[collector.section][collector.row];
                // Converts once per collector and writes the same value to each position of its
                // name.
                const QString value = Tokens::value(collector.text);
                for (const int v : *collector.values)
                    values[v] = value;
            }
            stepAt.removeLast();
            break;
        }
        case Characters:
            // Text goes to every open collector, so an own value includes its descendants' text:
            // in <disk>a<n>b</n></disk> disk's own value is "ab" and n's is "b".
            for (Collector<Text> &collector : collectors) {
                // A character QXmlStreamReader reports but XML does not allow leaves the value to
                // the query engine.
                if (!tokens.appendText(&collector.text))
                    return Unsupported;
            }
            break;
        case EndDocument:
            if (verdict)
                *verdict = DocumentGuard::Result{DocumentGuard::Accepted, QString()};
            *sections = result;
            return Read;
        // Only QtTokens yields Malformed, so this verdict is always QXmlStreamReader's.
        case Malformed:
            if (verdict) {
                verdict->verdict = DocumentGuard::Malformed;
                verdict->reason = tokens.errorString();
            }
            return Refused;
        case Unsure:
            return Unsupported;
        }
    }
}
