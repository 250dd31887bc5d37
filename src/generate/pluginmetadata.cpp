#include "generate/pluginmetadata.h"

#include "generate/preprocessor.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view macro = "Q_PLUGIN_METADATA";

bool isWordByte(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
        || static_cast<unsigned char>(c) >= 0x80;
}

// Finds Q_PLUGIN_METADATA(... FILE "name" ...) in C++ text fed a chunk at a
// time, as moc's tokens see it: comments are skipped and string and
// character literals (raw ones too) read as such, so that neither a
// commented-out macro nor an IID holding ")" or the word FILE misleads it,
// and a branch of an #if that moc surely leaves out is left out too.
// Comments and literals are skipped a search at a time, not a byte.
class Scanner
{
public:
    void feed(const char *data, qint64 size)
    {
        const char *end = data + size;
        for (const char *at = data; at < end;)
            at = step(at, end);
    }

    // The text's end ends the last word.
    void finish() { feed("\n", 1); }

    QList<QByteArray> files;

private:
    enum class State { Code, Slash, LineComment, BlockComment, BlockStar, String, Escape, RawDelimiter, Raw };
    enum class Token { Word, String, Open, Close, Other };

    // Reads from at, up to end, in the current state; returns where it
    // stopped.
    const char *step(const char *at, const char *end)
    {
        switch (m_state) {
        case State::Code:
            return code(at, end);
        case State::Slash:
            if (*at == '/' || *at == '*') {
                m_state = *at == '/' ? State::LineComment : State::BlockComment;
                return at + 1;
            }
            m_state = State::Code;
            token(Token::Other, "/");
            return at;
        case State::LineComment: {
            const char *newline = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            if (!newline)
                return end;
            m_state = State::Code;
            return newline; // the line's end, for a directive it ends
        }
        case State::BlockComment: {
            const char *star = static_cast<const char *>(std::memchr(at, '*', size_t(end - at)));
            if (!star)
                return end;
            m_state = State::BlockStar;
            return star + 1;
        }
        case State::BlockStar:
            m_state = *at == '/' ? State::Code : *at == '*' ? State::BlockStar : State::BlockComment;
            return at + 1;
        case State::String:
            return literal(at, end);
        case State::Escape:
            if (m_keep)
                m_text.append(at, 1);
            m_state = State::String;
            return at + 1;
        case State::RawDelimiter:
            if (*at == '(') {
                m_closing = ')' + m_text + m_quote;
                m_text.clear();
                m_state = State::Raw;
            } else {
                m_text.append(at, 1);
            }
            return at + 1;
        case State::Raw:
            m_text.append(at, 1);
            if (m_text.endsWith(m_closing)) {
                m_text.chop(m_closing.size());
                endLiteral();
            }
            return at + 1;
        }
        return end;
    }

    const char *code(const char *at, const char *end)
    {
        const char c = *at;
        if (isWordByte(c) || (c == '\'' && isNumber())) { // 1'000: a digit separator
            const char *wordEnd = std::find_if(at + 1, end, [this](char b) { return !isWordByte(b) && !(b == '\'' && isNumber()); });
            m_word.append(at, int(wordEnd - at));
            m_lineStart = false;
            return wordEnd;
        }
        const QByteArray word = endWord();
        const bool lineStart = std::exchange(m_lineStart, false);
        switch (c) {
        case '"':
        case '\'':
            // A raw string's prefix (R, u8R, LR, ...) ends in R.
            m_quote = c;
            m_keep = m_inDirective || (c == '"' && m_afterFile);
            m_text.clear();
            m_state = c == '"' && word.endsWith('R') && word.size() <= 3 ? State::RawDelimiter : State::String;
            break;
        case '/':
            m_state = State::Slash;
            break;
        case '(':
            token(Token::Open, "(");
            break;
        case ')':
            token(Token::Close, ")");
            break;
        case '#':
            // A directive, read whole up to its line's end.
            if (lineStart && !m_inDirective) {
                m_inDirective = true;
                m_directive.clear();
            } else {
                token(Token::Other, "#");
            }
            break;
        case '\\':
            m_continued = m_inDirective; // the directive goes on on the next line
            m_lineStart = lineStart;
            return at + 1;
        case '\n':
            if (m_inDirective && !m_continued) {
                m_inDirective = false;
                m_conditionals.directive(m_directive);
            }
            m_continued = false;
            m_lineStart = true;
            break;
        case ' ':
        case '\t':
        case '\r':
        case '\f':
        case '\v':
            m_lineStart = lineStart;
            return at + 1;
        default:
            token(Token::Other, QByteArray(1, c));
        }
        if (c != '\n')
            m_continued = false;
        return at + 1;
    }

    bool isNumber() const { return !m_word.isEmpty() && m_word[0] >= '0' && m_word[0] <= '9'; }

    // The rest of a quoted literal, up to its closing quote, an escape or
    // the line's end.
    const char *literal(const char *at, const char *end)
    {
        const char *stop = std::find_if(at, end, [this](char c) { return c == m_quote || c == '\\' || c == '\n'; });
        if (m_keep)
            m_text.append(at, int(stop - at));
        if (stop == end)
            return end;
        if (*stop == '\\')
            m_state = State::Escape;
        else
            endLiteral();
        if (*stop == '\\' && m_keep)
            m_text.append(stop, 1);
        // An unclosed literal ends with its line, which may end a directive.
        return *stop == '\n' ? stop : stop + 1;
    }

    QByteArray endWord()
    {
        QByteArray word;
        std::swap(word, m_word);
        if (!word.isEmpty())
            token(Token::Word, word);
        return word;
    }

    void endLiteral()
    {
        m_state = State::Code;
        // In a directive a literal keeps its quote: it is neither a name nor
        // a number, and an include in quotes is known by it.
        if (m_inDirective)
            token(Token::String, m_quote + m_text);
        else
            token(m_quote == '"' ? Token::String : Token::Other, m_text);
    }

    // The macro's grammar, one token at a time; a directive's tokens go to
    // the directive, and what moc leaves out is not read.
    void token(Token kind, const QByteArray &text = QByteArray())
    {
        if (m_inDirective) {
            m_directive << text;
            return;
        }
        if (!m_conditionals.live())
            return;
        if (m_depth == 0) {
            if (m_afterMacro && kind == Token::Open)
                m_depth = 1;
            m_afterMacro = kind == Token::Word && text == macro.data();
            return;
        }
        if (m_afterFile && kind == Token::String)
            files << text;
        m_afterFile = m_depth == 1 && kind == Token::Word && text == "FILE";
        if (kind == Token::Open)
            ++m_depth;
        else if (kind == Token::Close)
            --m_depth;
    }

    State m_state = State::Code;
    bool m_lineStart = true;       // nothing but white space on this line so far
    bool m_inDirective = false;
    bool m_continued = false;      // the directive's line ends in a backslash
    QList<QByteArray> m_directive; // its tokens
    Conditionals m_conditionals;
    QByteArray m_word;    // the identifier or number being read
    QByteArray m_text;    // the literal being read, where it is kept
    QByteArray m_closing; // what ends the raw string being read
    char m_quote = '"';
    bool m_keep = false;  // a literal's text is kept only where it may name a file
    bool m_afterMacro = false;
    bool m_afterFile = false;
    int m_depth = 0; // of parentheses inside the macro's arguments
};

bool mentionsMacro(const char *data, qint64 size)
{
    // A constant, made once: it depends on the macro's name alone.
    static const std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher(macro.begin(),
                                                                                                 macro.end());
    const std::string_view text(data, size_t(size));
    return std::search(text.begin(), text.end(), searcher) != text.end();
}

} // namespace

QList<QByteArray> pluginMetadataFiles(const File &header, const TextRead &read)
{
    Scanner scanner;
    if (read.wholeFile) {
        // Nearly every header names no metadata: one search settles it.
        if (!mentionsMacro(read.data, read.size))
            return {};
        scanner.feed(read.data, read.size);
    } else {
        // A header longer than a chunk, rare: read again from its start.
        char chunk[64 * 1024];
        qint64 got = 0;
        for (qint64 offset = 0; !readFileAt(header, offset, chunk, sizeof chunk, got) && got > 0; offset += got)
            scanner.feed(chunk, got);
    }
    scanner.finish();
    return scanner.files;
}

QList<QByteArray> pluginMetadataFilesIn(const QByteArray &text)
{
    Scanner scanner;
    scanner.feed(text.constData(), text.size());
    scanner.finish();
    return scanner.files;
}
