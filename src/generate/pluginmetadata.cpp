#include "generate/pluginmetadata.h"

#include "os/interrupt.h"

#include <QSet>

#include <array>
#include <cstring>

namespace {

// Past any path a file system takes: a longer joined literal names no file.
constexpr int longestName = 32 * 1024;
// The most names one header may give: past that, its output is made on
// every run rather than each name asked for on every run.
constexpr int mostNames = 1024;

// What a byte may start or continue, as a C++ preprocessor reads it.
enum ByteClass : unsigned char { Other, Space, Newline, Word, Digit, Quote, Apostrophe, Slash, Backslash, Hash };

constexpr std::array<ByteClass, 256> byteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (int c = 0; c < 256; ++c)
        classes[size_t(c)] = c >= 0x80 ? Word : Other; // a multibyte character: part of an identifier
    for (char c : { ' ', '\t', '\f', '\v' })
        classes[size_t(c)] = Space;
    classes[size_t('\n')] = Newline;
    classes[size_t('\r')] = Newline;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[size_t(c)] = Word;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[size_t(c)] = Word;
    classes[size_t('_')] = Word;
    classes[size_t('$')] = Word;
    for (int c = '0'; c <= '9'; ++c)
        classes[size_t(c)] = Digit;
    classes[size_t('"')] = Quote;
    classes[size_t('\'')] = Apostrophe;
    classes[size_t('/')] = Slash;
    classes[size_t('\\')] = Backslash;
    classes[size_t('#')] = Hash;
    return classes;
}();

bool endsInJson(const QByteArray &text)
{
    static const char json[] = ".json";
    if (text.size() < 5)
        return false;
    for (int i = 0; i < 5; ++i) {
        char c = text[text.size() - 5 + i];
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (c != json[i])
            return false;
    }
    return true;
}

// The encoding prefixes a string literal may carry (u8"…", L"…", R"(…)").
bool isLiteralPrefix(const QByteArray &word)
{
    for (const char *prefix : { "L", "u", "U", "u8", "R", "LR", "uR", "UR", "u8R" }) {
        if (word == prefix)
            return true;
    }
    return false;
}

// Reads a header's text as a C++ preprocessor tokenises it, a byte at a
// time and a chunk after another, with no more held than one literal:
// line splices taken out, comments, character literals and numbers known
// for what they are, and string literals written one after another, with
// nothing but white space and comments between them, joined into one, as
// moc joins them. A preprocessing directive ends at its line's end, and so
// does a run of literals in it. Quoted text in a comment is read as
// literals too, joined with nothing: a name there counts.
class Scan
{
public:
    explicit Scan(PluginMetadataNames &found) : m_found(found) {}

    void feed(const char *data, qint64 size)
    {
        for (qint64 i = 0; i < size; ++i)
            take(static_cast<unsigned char>(data[i]));
    }
    void end()
    {
        if (m_pendingBackslash)
            step('\\');
        m_pendingBackslash = false;
        step('\n');
        endRun();
    }

private:
    enum class State { Code, Word, Number, String, RawString, Character, LineComment, BlockComment, CommentString };

    // Line splices first: a backslash and a line's end, wherever they stand.
    void take(unsigned char c)
    {
        if (m_pendingBackslash) {
            if (c == '\n' || c == '\r') {
                m_pendingBackslash = false;
                m_spliceCr = c == '\r';
                return;
            }
            m_pendingBackslash = false;
            step('\\');
        } else if (m_spliceCr) {
            m_spliceCr = false;
            if (c == '\n')
                return; // the rest of a CRLF that a backslash escaped
        }
        if (c == '\\' && m_state != State::RawString) {
            m_pendingBackslash = true;
            return;
        }
        step(c);
    }

    void step(unsigned char c)
    {
        const ByteClass kind = byteClasses[c];
        switch (m_state) {
        case State::Code:
            return code(c, kind);
        case State::Word:
            if (kind == Word || kind == Digit) {
                if (m_word.size() < 16)
                    m_word.append(char(c));
                else
                    m_word = "~"; // a long identifier: no prefix, and not FILE
                return;
            }
            endWord(c);
            return code(c, kind);
        case State::Number:
            // A pp-number: digits, letters, dots, digit separators, and a
            // sign after an exponent's letter.
            if (kind == Word || kind == Digit || c == '.' || c == '\''
                || ((c == '+' || c == '-') && (m_last == 'e' || m_last == 'E' || m_last == 'p' || m_last == 'P'))) {
                m_last = c;
                return;
            }
            m_state = State::Code;
            return code(c, kind);
        case State::String:
            if (m_escaped) {
                m_escaped = false;
                append(c);
            } else if (c == '\\') {
                m_escaped = true;
                append(c);
            } else if (c == '"') {
                m_state = State::Code;
            } else if (kind == Newline) {
                // Unterminated on its line: no literal at all.
                dropRun();
                m_state = State::Code;
                return code(c, kind);
            } else {
                append(c);
            }
            return;
        case State::RawString:
            rawString(c);
            return;
        case State::Character:
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '\'' || kind == Newline) {
                m_state = State::Code;
                if (kind == Newline)
                    return code(c, kind);
            }
            return;
        case State::LineComment:
        case State::BlockComment:
            comment(c, kind);
            return;
        case State::CommentString:
            // A quote that a comment holds ends at the next quote; a line's
            // end, or a block comment's, leaves it no literal.
            if (m_commentIn == State::BlockComment && m_last == '*' && c == '/') {
                m_commentText.clear();
                m_commentRun.clear();
                m_state = State::Code;
                m_last = 0;
                return;
            }
            m_last = c;
            if (c == '"' || kind == Newline) {
                if (c == '"')
                    m_commentRun += m_commentText;
                else
                    m_commentRun.clear();
                m_commentText.clear();
                m_state = m_commentIn;
                m_last = 0;
                if (kind == Newline)
                    comment(c, kind);
                return;
            }
            if (m_commentText.size() <= longestName)
                m_commentText.append(char(c));
            return;
        }
    }

    // Inside a comment: quoted text is read as literals, joined across
    // white space only.
    void comment(unsigned char c, ByteClass kind)
    {
        if (m_state == State::BlockComment && m_last == '*' && c == '/') {
            endCommentRun();
            m_state = State::Code;
            m_last = 0;
            return;
        }
        m_last = c;
        if (c == '"') {
            m_commentIn = m_state;
            m_state = State::CommentString;
            m_commentText.clear();
            m_last = 0;
        } else if (kind == Newline && m_state == State::LineComment) {
            endCommentRun();
            m_state = State::Code;
            code(c, kind);
        } else if (kind != Space && kind != Newline) {
            endCommentRun();
        }
    }

    void code(unsigned char c, ByteClass kind)
    {
        if (m_slash) {
            m_slash = false;
            if (c == '/') {
                m_state = State::LineComment;
                return;
            }
            if (c == '*') {
                m_state = State::BlockComment;
                m_last = 0;
                return;
            }
            token(); // the slash was a token of its own
        }
        // %: is # too.
        const bool percent = m_percent;
        m_percent = false;
        switch (kind) {
        case Space:
            return;
        case Newline:
            if (m_inDirective) {
                endRun();
                m_inDirective = false;
            }
            m_lineStart = true;
            return;
        case Slash:
            m_slash = true;
            return;
        case Quote:
            startString();
            return;
        case Apostrophe:
            token();
            m_state = State::Character;
            m_escaped = false;
            return;
        case Word:
            m_state = State::Word;
            m_word = QByteArray(1, char(c));
            return;
        case Digit:
            token();
            m_state = State::Number;
            m_last = c;
            return;
        case Hash:
            directiveOrToken(m_lineStart);
            return;
        default:
            if (c == '%' && m_lineStart) {
                m_percent = true;
                return;
            }
            if (c == ':' && percent) {
                directiveOrToken(true);
                return;
            }
            token();
            return;
        }
    }

    // A '#' at a line's start begins a directive, which ends at the line's end.
    void directiveOrToken(bool directive)
    {
        if (directive) {
            endRun();
            m_inDirective = true;
        }
        token();
    }

    // An identifier ended before c: an encoding prefix when a quote follows
    // it, else a token; the word FILE makes the run after it a name.
    void endWord(unsigned char c)
    {
        m_state = State::Code;
        if (c == '"' && isLiteralPrefix(m_word)) {
            m_rawPrefix = m_word.endsWith('R');
            return; // the literal's start: code() sees the quote
        }
        token();
        m_afterFile = m_word == "FILE";
    }

    // Any token but a string literal: what was joined so far is one name.
    void token()
    {
        endRun();
        m_afterFile = false;
        m_lineStart = false;
    }

    void startString()
    {
        m_lineStart = false;
        if (!m_inRun) {
            m_inRun = true;
            m_runAfterFile = m_afterFile;
            m_run.clear();
            m_tooLong = false;
        }
        m_afterFile = false;
        m_escaped = false;
        if (m_rawPrefix) {
            m_rawPrefix = false;
            m_state = State::RawString;
            m_delimiter.clear();
            m_inDelimiter = true;
            return;
        }
        m_state = State::String;
    }

    // R"delimiter( ... )delimiter": nothing inside is escaped or spliced.
    void rawString(unsigned char c)
    {
        if (m_inDelimiter) {
            if (c == '(') {
                m_inDelimiter = false;
                m_closing = -1;
            } else if (m_delimiter.size() < 16 && c != '"' && c != '\\' && byteClasses[c] != Space
                       && byteClasses[c] != Newline) {
                m_delimiter.append(char(c));
            } else {
                dropRun(); // no raw literal after all
                m_state = State::Code;
            }
            return;
        }
        append(c);
        // After ')', the delimiter, then '"' ends it.
        if (c == ')') {
            m_closing = 0;
        } else if (m_closing >= 0 && m_closing < m_delimiter.size() && c == uchar(m_delimiter[m_closing])) {
            ++m_closing;
        } else if (m_closing == m_delimiter.size() && c == '"') {
            m_run.chop(m_delimiter.size() + 2); // the ')', the delimiter and the quote
            m_state = State::Code;
        } else {
            m_closing = -1;
        }
    }

    void append(unsigned char c)
    {
        if (m_tooLong)
            return;
        if (m_run.size() >= longestName) {
            m_tooLong = true;
            m_run.clear();
            return;
        }
        m_run.append(char(c));
    }

    void endRun()
    {
        if (!m_inRun)
            return;
        m_inRun = false;
        if (!m_tooLong && (m_runAfterFile || endsInJson(m_run)))
            add(m_run);
        m_run.clear();
    }
    void dropRun()
    {
        m_inRun = false;
        m_run.clear();
    }

    void endCommentRun()
    {
        if (m_commentRun.size() <= longestName && endsInJson(m_commentRun))
            add(m_commentRun);
        m_commentRun.clear();
    }

    void add(const QByteArray &name)
    {
        if (name.isEmpty() || m_found.tooMany || m_seen.contains(name))
            return;
        if (m_seen.size() >= mostNames) {
            m_found.tooMany = true;
            m_found.names.clear();
            m_seen.clear();
            return;
        }
        m_seen.insert(name);
        m_found.names << name;
    }

    PluginMetadataNames &m_found;
    QSet<QByteArray> m_seen;
    State m_state = State::Code;
    State m_commentIn = State::LineComment;
    bool m_pendingBackslash = false;
    bool m_spliceCr = false;
    bool m_escaped = false;
    bool m_slash = false;
    bool m_percent = false;
    bool m_lineStart = true;
    bool m_inDirective = false;
    bool m_afterFile = false;
    bool m_rawPrefix = false;
    bool m_inDelimiter = false;
    int m_closing = -1;
    unsigned char m_last = 0;
    QByteArray m_word;
    QByteArray m_delimiter;
    // The literals joined so far, and whether the word FILE came right
    // before the first.
    bool m_inRun = false;
    bool m_runAfterFile = false;
    bool m_tooLong = false;
    QByteArray m_run;
    QByteArray m_commentText;
    QByteArray m_commentRun;
};

} // namespace

PluginMetadataNames pluginMetadataFiles(const File &header, const TextRead &read)
{
    PluginMetadataNames found;
    Scan scan(found);
    if (read.wholeFile) {
        scan.feed(read.data, read.size);
        scan.end();
        return found;
    }
    // A header longer than a chunk, rare: read again from its start.
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    qint64 got = 0;
    for (qint64 offset = 0; !readFileAt(header, offset, chunk.data(), chunk.size(), got) && got > 0; offset += got) {
        if (interruption())
            return {};
        scan.feed(chunk.constData(), got);
    }
    scan.end();
    return found;
}

PluginMetadataNames pluginMetadataFilesIn(const QList<QByteArray> &chunks)
{
    PluginMetadataNames found;
    Scan scan(found);
    for (const QByteArray &chunk : chunks)
        scan.feed(chunk.constData(), chunk.size());
    scan.end();
    return found;
}
