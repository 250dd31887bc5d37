#include "find/pluginmetadata.h"

#include "os/interrupt.h"

#include <QSet>

#include <vector>

#include <algorithm>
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

ByteClass classOf(unsigned char c)
{
    return byteClasses[c];
}
constexpr unsigned bit(ByteClass kind)
{
    return 1u << kind;
}
unsigned classMask(unsigned char c)
{
    return bit(byteClasses[c]);
}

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

// The most ways a run of literals may be joined across the lines between
// directives: past that, the header names too many files to know.
constexpr int mostJoinings = 64;

// Literals being joined into one, and whether the word FILE came right
// before the first; and whether the last token was FILE.
struct Run {
    bool inRun = false;
    bool afterFile = false; // FILE came right before the first literal
    bool fileBefore = false; // the last token was FILE
    bool tooLong = false;
    QByteArray text;
};
bool operator==(const Run &a, const Run &b)
{
    return a.inRun == b.inRun && a.afterFile == b.afterFile && a.fileBefore == b.fileBefore && a.tooLong == b.tooLong
        && a.text == b.text;
}

// Reads a header's text as a C++ preprocessor tokenises it, a chunk after
// another, with no more held than one literal: line splices taken out
// first, then comments, character literals and numbers known for what they
// are, and string literals written one after another, with nothing but
// white space and comments between them, joined into one, as moc joins
// them. A preprocessing directive ends at its line's end, and so does a
// run of literals in it; a run in the code goes on past a directive, for
// moc's preprocessor takes the directive out, and the lines up to the next
// directive may be left out too (#if 0), or not: the run is joined both
// ways, every way counting. Quoted text in a comment is read as literals
// too, joined across white space only: a name there counts. Most bytes are
// passed over in runs, a table telling which may matter.
class Scan
{
public:
    explicit Scan(PluginMetadataNames &found) : m_found(found) {}

    void feed(const char *data, qint64 size)
    {
        splice(data, size);
        lex(m_text.constData(), m_text.constData() + m_text.size());
    }
    void end()
    {
        QByteArray rest = m_held;
        m_held.clear();
        rest.append('\n');
        lex(rest.constData(), rest.constData() + rest.size());
        joinSkipped();
        endRun();
    }

private:
    enum class State { Code, Word, Number, String, RawString, Character, LineComment, BlockComment, CommentString };

    // The chunk with every backslash that ends a line taken out with its
    // line's end; one at the chunk's end (and a carriage return after it)
    // waits for the next chunk, which may start with the line's end.
    void splice(const char *data, qint64 size)
    {
        m_text.clear();
        QByteArray joined;
        if (!m_held.isEmpty()) { // rare: a chunk that ended in a backslash
            joined = m_held + QByteArray::fromRawData(data, int(size));
            data = joined.constData();
            size = joined.size();
            m_held.clear();
        }
        const char *at = data;
        const char *end = data + size;
        while (at < end) {
            const char *slash = static_cast<const char *>(std::memchr(at, '\\', size_t(end - at)));
            if (!slash) {
                m_text.append(at, int(end - at));
                break;
            }
            const char *after = slash + 1;
            if (after == end || (after + 1 == end && *after == '\r')) {
                m_text.append(at, int(slash - at));
                m_held = QByteArray(slash, int(end - slash));
                break;
            }
            if (*after == '\n' || *after == '\r') {
                m_text.append(at, int(slash - at));
                at = after + (*after == '\r' && after + 1 < end && after[1] == '\n' ? 2 : 1);
            } else {
                m_text.append(at, int(after - at));
                at = after;
            }
        }
    }

    // The next byte at or after at that belongs to one of the classes in
    // mask; end when there is none.
    template<unsigned Mask>
    static const char *skipTo(const char *at, const char *end)
    {
        while (at < end && !(classMask(static_cast<unsigned char>(*at)) & Mask))
            ++at;
        return at;
    }

    void lex(const char *at, const char *end)
    {
        while (at < end) {
            switch (m_state) {
            case State::Code:
                at = code(at, end);
                break;
            case State::Word: {
                const char *stop = skipTo<~(bit(Word) | bit(Digit))>(at, end);
                // Only the first four bytes can tell FILE or a prefix; past
                // them, the length says a longer word.
                for (const char *c = at; c < stop && m_wordLength < 5; ++c) {
                    if (m_wordLength < 4)
                        m_word[m_wordLength] = *c;
                    ++m_wordLength;
                }
                at = stop;
                if (at < end)
                    endWord(static_cast<unsigned char>(*at));
                break;
            }
            case State::Number:
                at = number(at, end);
                break;
            case State::String: {
                if (m_escaped) { // the byte after a backslash is the literal's
                    m_escaped = false;
                    append(at, at + 1);
                    ++at;
                    break;
                }
                const char *stop = skipTo<bit(Quote) | bit(Backslash) | bit(Newline)>(at, end);
                append(at, stop);
                at = stop;
                if (at == end)
                    break;
                if (*at == '\\') {
                    append(at, at + 1);
                    m_escaped = true;
                    ++at;
                } else if (*at == '"') {
                    m_state = State::Code;
                    ++at;
                } else {
                    dropRun(); // unterminated on its line: no literal at all
                    m_state = State::Code;
                }
                break;
            }
            case State::RawString:
                at = rawString(at, end);
                break;
            case State::Character: {
                if (m_escaped) {
                    m_escaped = false;
                    ++at;
                    break;
                }
                const char *stop = skipTo<bit(Apostrophe) | bit(Backslash) | bit(Newline)>(at, end);
                at = stop;
                if (at == end)
                    break;
                if (*at == '\\') {
                    m_escaped = true;
                    ++at;
                } else {
                    if (*at == '\'')
                        ++at;
                    m_state = State::Code;
                }
                break;
            }
            case State::LineComment:
            case State::BlockComment:
                at = comment(at, end);
                break;
            case State::CommentString: {
                // Only a quote, a line's end, or a block comment's end ends it.
                if (m_star && *at == '/' && m_commentIn == State::BlockComment) {
                    m_star = false;
                    m_commentText.clear();
                    m_commentRun.clear();
                    m_state = State::Code;
                    ++at;
                    break;
                }
                m_star = false;
                const char *stop = at;
                while (stop < end && *stop != '"' && *stop != '\n' && *stop != '\r'
                       && !(*stop == '*' && m_commentIn == State::BlockComment))
                    ++stop;
                if (m_commentText.size() <= longestName)
                    m_commentText.append(at, int(std::min<qint64>(stop - at, longestName + 1)));
                at = stop;
                if (at == end)
                    break;
                if (*at == '*') {
                    if (m_commentText.size() <= longestName)
                        m_commentText.append('*');
                    m_star = true;
                    ++at;
                } else if (*at == '"') {
                    m_commentRun += m_commentText;
                    m_commentText.clear();
                    m_state = m_commentIn;
                    ++at;
                } else { // a line's end: no literal
                    m_commentText.clear();
                    m_commentRun.clear();
                    m_state = m_commentIn;
                }
                break;
            }
            }
        }
    }

    // Code: one token, or the white space before it.
    const char *code(const char *at, const char *end)
    {
        const unsigned char c = static_cast<unsigned char>(*at);
        const ByteClass kind = classOf(c);
        if (m_slash) { // a slash ended the chunk before
            m_slash = false;
            if (c == '/' || c == '*') {
                m_state = c == '/' ? State::LineComment : State::BlockComment;
                return at + 1;
            }
            token(); // the slash was a token of its own
        }
        const bool percent = m_percent;
        m_percent = false;
        switch (kind) {
        case Space:
            return skipTo<~bit(Space)>(at + 1, end);
        case Newline:
            if (m_inDirective) {
                endRun();
                m_inDirective = false;
            }
            m_lineStart = true;
            return at + 1;
        case Slash:
            m_slash = true;
            return at + 1;
        case Quote:
            startString();
            return at + 1;
        case Apostrophe:
            token();
            m_state = State::Character;
            return at + 1;
        case Word:
            m_state = State::Word;
            m_wordLength = 0;
            return at;
        case Digit:
            token();
            m_state = State::Number;
            m_last = c;
            return at + 1;
        case Hash:
            directiveOrToken(m_lineStart);
            return at + 1;
        default:
            if (c == '%' && m_lineStart) {
                m_percent = true; // %: is # too
                return at + 1;
            }
            if (c == ':' && percent)
                directiveOrToken(true);
            else
                token();
            return at + 1;
        }
    }

    // A pp-number: digits, letters, dots, digit separators, and a sign
    // after an exponent's letter.
    const char *number(const char *at, const char *end)
    {
        while (at < end) {
            const unsigned char c = static_cast<unsigned char>(*at);
            const ByteClass kind = classOf(c);
            if (kind == Word || kind == Digit || c == '.' || c == '\''
                || ((c == '+' || c == '-') && (m_last == 'e' || m_last == 'E' || m_last == 'p' || m_last == 'P'))) {
                m_last = c;
                ++at;
                continue;
            }
            m_state = State::Code;
            break;
        }
        return at;
    }

    // Inside a comment: quoted text is read as literals, joined across
    // white space only. While none is being joined, only a quote and the
    // comment's end matter.
    const char *comment(const char *at, const char *end)
    {
        const bool block = m_state == State::BlockComment;
        for (; at < end; ++at) {
            const char c = *at;
            const bool star = m_star;
            m_star = block && c == '*';
            if (block && star && c == '/') {
                endCommentRun();
                m_state = State::Code;
                return at + 1;
            }
            if (c == '"') {
                m_commentIn = m_state;
                m_state = State::CommentString;
                m_commentText.clear();
                return at + 1;
            }
            if (!block && (c == '\n' || c == '\r')) {
                endCommentRun();
                m_state = State::Code;
                return at; // the line's end, for the code to see
            }
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && !m_commentRun.isEmpty())
                endCommentRun();
        }
        return at;
    }

    // A '#' at a line's start begins a directive, which ends at the line's
    // end, with runs of its own; those of the code go on past it, both with
    // the lines up to the next directive and without them.
    void directiveOrToken(bool directive)
    {
        if (directive) {
            joinSkipped();
            m_skipped = m_runs;
            m_inDirective = true;
            m_directive = Run();
        }
        token();
    }

    // The runs as they would stand had the lines since the last directive
    // been left out join those that read them.
    void joinSkipped()
    {
        for (const Run &skipped : m_skipped) {
            if (std::find(m_runs.begin(), m_runs.end(), skipped) == m_runs.end())
                m_runs.push_back(skipped);
        }
        m_skipped.clear();
        if (int(m_runs.size()) > mostJoinings) {
            tooMany();
            m_runs.assign(1, Run());
        }
    }

    // The runs the code or the directive being read goes on with.
    template<typename Change>
    void eachRun(const Change &change)
    {
        if (m_inDirective) {
            change(m_directive);
            return;
        }
        for (Run &run : m_runs)
            change(run);
    }

    // An identifier ended before c: an encoding prefix when a quote follows
    // it, else a token; the word FILE makes the run after it a name.
    void endWord(unsigned char c)
    {
        m_state = State::Code;
        if (c == '"' && m_wordLength <= 3 && isLiteralPrefix(QByteArray::fromRawData(m_word, m_wordLength))) {
            m_rawPrefix = m_word[m_wordLength - 1] == 'R';
            return; // the literal's start: the code sees the quote
        }
        token();
        const bool isFile = m_wordLength == 4 && std::memcmp(m_word, "FILE", 4) == 0;
        eachRun([isFile](Run &run) { run.fileBefore = isFile; });
    }

    // Any token but a string literal: what was joined so far is one name.
    void token()
    {
        endRun();
        eachRun([](Run &run) { run.fileBefore = false; });
        m_lineStart = false;
    }

    void startString()
    {
        m_lineStart = false;
        eachRun([](Run &run) {
            if (!run.inRun) {
                run.inRun = true;
                run.afterFile = run.fileBefore;
                run.text.clear();
                run.tooLong = false;
            }
            run.fileBefore = false;
        });
        if (m_rawPrefix) {
            m_rawPrefix = false;
            m_state = State::RawString;
            m_delimiter.clear();
            m_inDelimiter = true;
            return;
        }
        m_state = State::String;
    }

    // R"delimiter( ... )delimiter": nothing inside is escaped.
    const char *rawString(const char *at, const char *end)
    {
        for (; at < end; ++at) {
            const unsigned char c = static_cast<unsigned char>(*at);
            if (m_inDelimiter) {
                if (c == '(') {
                    m_inDelimiter = false;
                    m_closing = -1;
                } else if (m_delimiter.size() < 16 && c != '"' && c != '\\' && classOf(c) != Space
                           && classOf(c) != Newline) {
                    m_delimiter.append(char(c));
                } else {
                    dropRun(); // no raw literal after all
                    m_state = State::Code;
                    return at;
                }
                continue;
            }
            append(at, at + 1);
            // After ')', the delimiter, then '"' ends it.
            if (c == ')') {
                m_closing = 0;
            } else if (m_closing >= 0 && m_closing < m_delimiter.size() && c == uchar(m_delimiter[m_closing])) {
                ++m_closing;
            } else if (m_closing == m_delimiter.size() && c == '"') {
                const int closing = m_delimiter.size() + 2; // the ')', the delimiter and the quote
                eachRun([closing](Run &run) { run.text.chop(closing); });
                m_state = State::Code;
                return at + 1;
            } else {
                m_closing = -1;
            }
        }
        return at;
    }

    void append(const char *from, const char *to)
    {
        if (from == to)
            return;
        eachRun([from, to](Run &run) {
            if (run.tooLong)
                return;
            if (run.text.size() + (to - from) > longestName) {
                run.tooLong = true;
                run.text.clear();
                return;
            }
            run.text.append(from, int(to - from));
        });
    }

    void endRun()
    {
        eachRun([this](Run &run) {
            if (!run.inRun)
                return;
            run.inRun = false;
            if (!run.tooLong && (run.afterFile || endsInJson(run.text)))
                add(run.text);
            run.text.clear();
        });
    }
    void dropRun()
    {
        eachRun([](Run &run) {
            run.inRun = false;
            run.text.clear();
        });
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
            tooMany();
            return;
        }
        m_seen.insert(name);
        m_found.names << name;
    }

    void tooMany()
    {
        m_found.tooMany = true;
        m_found.names.clear();
        m_seen.clear();
    }

    PluginMetadataNames &m_found;
    QSet<QByteArray> m_seen;
    QByteArray m_text; // the chunk, spliced
    QByteArray m_held; // a backslash, and a carriage return, that may join two lines
    State m_state = State::Code;
    State m_commentIn = State::LineComment;
    bool m_percent = false;
    bool m_slash = false;   // a slash ended the last chunk: a comment may start
    bool m_star = false;    // a star ended it, in a block comment: it may end
    bool m_escaped = false; // a backslash ended it, in a literal
    bool m_lineStart = true;
    bool m_inDirective = false;
    bool m_rawPrefix = false;
    bool m_inDelimiter = false;
    int m_closing = -1;
    unsigned char m_last = 0;
    char m_word[4] = {};
    int m_wordLength = 0; // 5: a longer word
    QByteArray m_delimiter;
    // The code's runs, one for each way its literals may be joined so far,
    // and those it had at the last directive: the runs had the lines since
    // been left out. A directive's own run.
    std::vector<Run> m_runs = std::vector<Run>(1);
    std::vector<Run> m_skipped;
    Run m_directive;
    QByteArray m_commentText;
    QByteArray m_commentRun;
};

// Whether the text may name a file at all: a joined literal that ends in
// ".json" ends in an 'n' right before its quote, and one after FILE needs
// the word; a raw string or a line splice may hide either. Nearly every
// header holds none of these, and is not read further.
bool mayNameFiles(const char *data, qint64 size)
{
    const char *end = data + size;
    const auto each = [&](char byte, const auto &matches) {
        for (const char *at = data; (at = static_cast<const char *>(std::memchr(at, byte, size_t(end - at)))); ++at) {
            if (matches(at))
                return true;
        }
        return false;
    };
    return each('"', [&](const char *at) { return at > data && (at[-1] == 'n' || at[-1] == 'N' || at[-1] == 'R'); })
        || each('F', [&](const char *at) { return end - at >= 4 && std::memcmp(at, "FILE", 4) == 0; })
        || each('\\', [&](const char *at) { return at + 1 == end || at[1] == '\n' || at[1] == '\r'; });
}

} // namespace

PluginMetadataNames pluginMetadataFiles(const File &header, const TextRead &read)
{
    PluginMetadataNames found;
    Scan scan(found);
    if (read.wholeFile) {
        if (!mayNameFiles(read.data, read.size))
            return found;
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

PluginMetadataNames filesNamedInText(Dependencies dependencies, const File &input, const TextRead &text)
{
    return dependencies == Dependencies::PluginMetadata ? pluginMetadataFiles(input, text) : PluginMetadataNames();
}
