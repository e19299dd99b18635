#include "IniText.h"

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r';
}

// One line of the file: [begin, contentEnd) is its text, [contentEnd, end) its line break.
struct Line
{
    qsizetype begin;
    qsizetype contentEnd;
    qsizetype end;
};

// The lines of a text one after the other, so that no list of all lines is held.
class LineCursor
{
public:
    explicit LineCursor(const QString &text) : m_text(text) {}

    std::optional<Line> next()
    {
        if (m_begin >= m_text.size())
            return std::nullopt;
        const qsizetype newline = m_text.indexOf(u'\n', m_begin);
        const qsizetype end = newline < 0 ? m_text.size() : newline + 1;
        qsizetype contentEnd = newline < 0 ? m_text.size() : newline;
        if (newline >= 0 && contentEnd > m_begin && m_text[contentEnd - 1] == u'\r')
            --contentEnd; // a CR counts as part of the break only before a LF
        const Line line{m_begin, contentEnd, end};
        m_begin = end;
        return line;
    }

private:
    const QString &m_text;
    qsizetype m_begin = 0;
};

QStringView contentOf(const QString &text, const Line &line)
{
    return QStringView(text).sliced(line.begin, line.contentEnd - line.begin);
}

QStringView trimmedView(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.sliced(from, to - from);
}

// The section name when the line is a header.
std::optional<QStringView> sectionName(QStringView lineText)
{
    const QStringView trimmed = trimmedView(lineText);
    if (!trimmed.startsWith(u'['))
        return std::nullopt;
    qsizetype close = trimmed.indexOf(u']');
    if (close < 0)
        close = trimmed.size();
    return trimmedView(trimmed.sliced(1, close - 1));
}

struct KeyLine
{
    QStringView key;
    qsizetype valueOffset; // within the line text, after the blanks that follow "="
};

std::optional<KeyLine> keyLine(QStringView lineText)
{
    const qsizetype equals = lineText.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    qsizetype valueOffset = equals + 1;
    while (valueOffset < lineText.size() && isBlank(lineText[valueOffset]))
        ++valueOffset;
    return KeyLine{trimmedView(lineText.first(equals)), valueOffset};
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString unquoted(QStringView value)
{
    value = trimmedView(value);
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
        && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value.toString();
}

// Quotes a value that a read would otherwise change (outer blanks, enclosing quotes).
QString storedForm(const QString &value)
{
    if (value.isEmpty())
        return value;
    const bool outerBlank = isBlank(value.front()) || isBlank(value.back());
    const bool enclosed = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
                          && value.back() == value.front();
    return outerBlank || enclosed ? u'"' + value + u'"' : value;
}

// Where a key lives in the text: the section's header line, its last line with text, the key's line.
struct Location
{
    std::optional<Line> sectionHeader;
    std::optional<Line> lastContentLine; // last non-blank line of the section
    std::optional<Line> keyLine;
};

Location locate(const QString &text, const QString &section, const QString &key)
{
    Location found;
    LineCursor lines(text);
    while (const std::optional<Line> line = lines.next()) {
        const QStringView lineText = contentOf(text, *line);
        if (auto name = sectionName(lineText)) {
            if (found.sectionHeader)
                break; // only the first section of that name counts
            if (sameName(*name, section)) {
                found.sectionHeader = line;
                found.lastContentLine = line;
            }
            continue;
        }
        if (!found.sectionHeader)
            continue;
        if (!trimmedView(lineText).isEmpty())
            found.lastContentLine = line;
        if (auto kl = keyLine(lineText); kl && sameName(kl->key, key)) {
            found.keyLine = line;
            break;
        }
    }
    return found;
}

QString lineBreakOf(const QString &text)
{
    const qsizetype newline = text.indexOf(u'\n');
    if (newline > 0 && text[newline - 1] == u'\r')
        return QStringLiteral("\r\n");
    return newline >= 0 ? QStringLiteral("\n") : QStringLiteral("\r\n");
}

} // namespace

namespace initext {

std::optional<QString> findValue(const QString &text, const QString &section, const QString &key)
{
    const Location where = locate(text, section, key);
    if (!where.keyLine)
        return std::nullopt;
    const QStringView lineText = contentOf(text, *where.keyLine);
    return unquoted(lineText.sliced(keyLine(lineText)->valueOffset));
}

QString withValue(QString text, const QString &section, const QString &key, const QString &value)
{
    const QString lineBreak = lineBreakOf(text);
    const Location where = locate(text, section, key);

    if (where.keyLine) {
        const Line &line = *where.keyLine;
        const qsizetype valueBegin = line.begin + keyLine(contentOf(text, line))->valueOffset;
        text.replace(valueBegin, line.contentEnd - valueBegin, storedForm(value));
    } else if (where.sectionHeader) {
        const Line &last = *where.lastContentLine;
        QString insertion = key + u'=' + storedForm(value) + lineBreak;
        if (last.end == last.contentEnd)
            insertion.prepend(lineBreak); // the section's last line ends the file without a break
        text.insert(last.end, insertion);
    } else {
        if (!text.isEmpty() && !text.endsWith(u'\n'))
            text += lineBreak;
        text += u'[' + section + u']' + lineBreak + key + u'=' + storedForm(value) + lineBreak;
    }
    return text;
}

bool isStorable(const QString &value)
{
    return !value.contains(u'\r') && !value.contains(u'\n') && !value.contains(QChar(0));
}

} // namespace initext
