/*
 * Follows moc's preprocessor through one header, a directive at a time, to tell which lines may be
 * kept. `Conditionals::directive` keeps a stack of open `#if` branches, each surely kept, surely
 * dropped or maybe kept. It also records what `#define`, `#undef` and quoted `#include` do to the
 * macros moc can know. `ConditionParser` works out an `#if` or `#elif` condition by recursive
 * descent over its tokens and gives nothing where the value rests on what the header does not
 * show; that nothing becomes `Truth::Maybe`. A definition counts as known only when every open
 * branch is surely kept; otherwise its name becomes unknown.
 */
#include "generate/preprocessor.h"

#include <algorithm>
#include <cstdlib>

namespace {

// What moc defines itself, empty.
bool isPredefined(const QByteArray &name)
{
    // These count as defined in `isDefined` and as 0 in `valueOf`, whatever the header does to
    // them.
    return name == "Q_MOC_RUN" || name == "__cplusplus";
}

bool isIdentifier(const QByteArray &token)
{
    // Only the first character is checked; a token starting with a digit never gets here from
    // `primary`, which tries `number` first.
    return !token.isEmpty() && (token[0] == '_' || (token[0] >= 'A' && token[0] <= 'Z')
                                || (token[0] >= 'a' && token[0] <= 'z'));
}

// An integer literal as the preprocessor reads it (1, 0x50000, 010, 5u, 7L),
// or nothing.
std::optional<long long> number(const QByteArray &token)
{
    if (token.isEmpty() || token[0] < '0' || token[0] > '9')
        return std::nullopt;
    QByteArray digits = token;
    // Strips any run of integer suffixes, so "5uL" becomes "5".
    while (!digits.isEmpty() && (digits.endsWith('u') || digits.endsWith('U') || digits.endsWith('l')
                                 || digits.endsWith('L')))
        digits.chop(1);
    char *end = nullptr;
    // Base 0 lets `strtoll` read the prefix: "0x50000" gives 327680 and "010" gives 8.
    const long long value = std::strtoll(digits.constData(), &end, 0);
    // Characters left over, as in "1.5", mean it is no integer literal.
    if (end != digits.constData() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

// A condition's value, the tokens at a time; nothing where it needs what the
// header does not show, or is not a condition moc would take.
class ConditionParser
{
public:
    // Adjacent tokens are joined whenever they spell a two-character operator: "&" "&" becomes
    // "&&" and "<" "=" becomes "<=".
    ConditionParser(const Conditionals &conditionals, const QList<QByteArray> &tokens)
        : m_conditionals(conditionals)
    {
        // Operators of two characters come as two tokens.
        for (int i = 0; i < tokens.size(); ++i) {
            const QByteArray pair = i + 1 < tokens.size() ? tokens[i] + tokens[i + 1] : QByteArray();
            if (pair == "&&" || pair == "||" || pair == "==" || pair == "!=" || pair == "<=" || pair == ">="
                || pair == "<<" || pair == ">>") {
                m_tokens << pair;
                ++i;
            } else {
                m_tokens << tokens[i];
            }
        }
    }

    std::optional<long long> parse()
    {
        const std::optional<long long> value = binary(0);
        // A value counts only when every token was used, so "1 2" gives nothing.
        return m_at == m_tokens.size() && !m_failed ? value : std::nullopt;
    }

private:
    using Value = std::optional<long long>;

    QByteArray peek() const { return m_at < m_tokens.size() ? m_tokens[m_at] : QByteArray(); }
    // Reading past the end marks the parse failed, so a missing operand, as in "1 +", gives
    // nothing.
    QByteArray take() { return m_at < m_tokens.size() ? m_tokens[m_at++] : (m_failed = true, QByteArray()); }

    // Binary operators by precedence, loosest first.
    static int precedence(const QByteArray &op)
    {
        // A constant table, made once.
        static const QList<QList<QByteArray>> levels{ { "||" }, { "&&" }, { "|" }, { "^" }, { "&" }, { "==", "!=" },
                                                       { "<", ">", "<=", ">=" }, { "<<", ">>" }, { "+", "-" },
                                                       { "*", "/", "%" } };
        // The index into the table is the precedence level, 0 for "||" up to 9 for "*"; anything
        // else is -1, which ends the loop in `binary`.
        for (int level = 0; level < levels.size(); ++level) {
            if (levels[level].contains(op))
                return level;
        }
        return -1;
    }

    Value binary(int level)
    {
        // Level 10 lies past the tightest binary level, so operands come from `unary`.
        if (level == 10)
            return unary();
        Value left = binary(level + 1);
        // The loop makes each level left-associative: "8 - 2 - 1" is (8 - 2) - 1, which is 5.
        while (precedence(peek()) == level) {
            const QByteArray op = take();
            const Value right = binary(level + 1);
            left = apply(op, left, right);
        }
        return left;
    }

    static Value apply(const QByteArray &op, Value a, Value b)
    {
        // What a known side settles on its own.
        if (op == "&&" && ((a && !*a) || (b && !*b)))
            return 0;
        if (op == "||" && ((a && *a) || (b && *b)))
            return 1;
        if (!a || !b)
            return std::nullopt;
        const long long x = *a;
        const long long y = *b;
        if (op == "&&") return x && y;
        if (op == "||") return x || y;
        if (op == "|") return x | y;
        if (op == "^") return x ^ y;
        if (op == "&") return x & y;
        if (op == "==") return x == y;
        if (op == "!=") return x != y;
        if (op == "<") return x < y;
        if (op == ">") return x > y;
        if (op == "<=") return x <= y;
        if (op == ">=") return x >= y;
        // A shift count outside 0..62 gives nothing, so the shift never runs with a count the
        // language leaves undefined.
        if (op == "<<") return y >= 0 && y < 63 ? x << y : Value();
        if (op == ">>") return y >= 0 && y < 63 ? x >> y : Value();
        if (op == "+") return x + y;
        if (op == "-") return x - y;
        if (op == "*") return x * y;
        // Division or remainder by zero gives nothing.
        if (op == "/") return y ? x / y : Value();
        if (op == "%") return y ? x % y : Value();
        return std::nullopt;
    }

    Value unary()
    {
        const QByteArray op = peek();
        if (op == "!" || op == "~" || op == "-" || op == "+") {
            take();
            const Value operand = unary();
            if (!operand)
                return std::nullopt;
            // "!!5" is 1, "-3" is -3 and "+3" is 3; an unknown operand stays unknown through any
            // of them.
            return op == "!" ? !*operand : op == "~" ? ~*operand : op == "-" ? -*operand : *operand;
        }
        return primary();
    }

    Value primary()
    {
        const QByteArray token = take();
        if (token == "(") {
            const Value value = binary(0);
            if (take() != ")")
                m_failed = true;
            return value;
        }
        // Accepts both "defined X" and "defined(X)"; a name whose definition is unsure gives
        // nothing.
        if (token == "defined") {
            const bool parenthesized = peek() == "(";
            if (parenthesized)
                take();
            const QByteArray name = take();
            if (parenthesized && take() != ")")
                m_failed = true;
            const Conditionals::Truth defined = m_conditionals.isDefined(name);
            return defined == Conditionals::Truth::Maybe ? Value() : Value(defined == Conditionals::Truth::True);
        }
        if (const Value value = number(token))
            return value;
        if (isIdentifier(token)) {
            if (peek() == "(") // a function-like macro's call: what it gives is not read here
                return std::nullopt;
            // An identifier that is not a function call takes its value from `valueOf`.
            return m_conditionals.valueOf(token);
        }
        // Anything else, such as a string literal or the empty token past the end, makes the
        // condition unreadable.
        m_failed = true;
        return std::nullopt;
    }

    const Conditionals &m_conditionals;
    QList<QByteArray> m_tokens;
    int m_at = 0;
    bool m_failed = false;
};

// Checked in order: unknown first, then defined, then undefined. A name the header never mentions
// is False, unless a quoted include may define it.
Conditionals::Truth Conditionals::isDefined(const QByteArray &name) const
{
    // What a branch that may not be kept did to it is not known, whatever
    // came before.
    if (m_unknown.contains(name))
        return Truth::Maybe;
    if (isPredefined(name) || m_defined.contains(name))
        return Truth::True;
    if (m_undefined.contains(name))
        return Truth::False;
    return m_quotedInclude ? Truth::Maybe : Truth::False;
}

std::optional<long long> Conditionals::valueOf(const QByteArray &name) const
{
    // An identifier that is no macro is 0, and so is a macro defined empty.
    if (isPredefined(name))
        return 0;
    const Truth defined = isDefined(name);
    if (defined == Truth::Maybe)
        return std::nullopt;
    if (defined == Truth::False)
        return 0;
    const QList<QByteArray> &value = m_defined[name];
    if (value.isEmpty())
        return 0;
    // Only a value of a single integer token is read: "#define V 0x50000" gives 327680. "#define V
    // (1)" has three tokens and gives nothing, as does a function-like macro stored as "(".
    return value.size() == 1 ? number(value[0]) : std::nullopt;
}

Conditionals::Truth Conditionals::evaluate(const QList<QByteArray> &condition) const
{
    const std::optional<long long> value = ConditionParser(*this, condition).parse();
    // No value becomes Maybe; any nonzero value is True.
    return !value ? Truth::Maybe : *value ? Truth::True : Truth::False;
}

void Conditionals::startBranch(Truth truth)
{
    // Inside a branch surely dropped, a nested `#if` and all its parts stay False.
    if (!live())
        truth = Truth::False;
    m_branches.push_back({ truth, truth == Truth::True, truth == Truth::Maybe });
}

void Conditionals::nextBranch(Truth truth)
{
    if (m_branches.empty())
        return;
    Branch &branch = m_branches.back();
    // Only the enclosing branches are checked; the innermost one is the branch being replaced.
    const bool outerLive = std::all_of(m_branches.begin(), m_branches.end() - 1, [](const Branch &outer) {
        return outer.now != Truth::False;
    });
    // After a part surely kept, every later part is False. After a part only maybe kept, a later
    // True becomes Maybe: with "#if X" Maybe, its `#else` is Maybe, not True.
    if (!outerLive || branch.taken)
        truth = Truth::False;
    else if (branch.maybeTaken && truth == Truth::True)
        truth = Truth::Maybe;
    branch.now = truth;
    branch.taken = branch.taken || truth == Truth::True;
    branch.maybeTaken = branch.maybeTaken || truth == Truth::Maybe;
}

void Conditionals::directive(const QList<QByteArray> &tokens)
{
    if (tokens.isEmpty())
        return;
    const QByteArray &name = tokens[0];
    const QList<QByteArray> rest = tokens.mid(1);
    const QByteArray first = rest.value(0);
    if (name == "if") {
        startBranch(evaluate(rest));
    } else if (name == "ifdef" || name == "ifndef") {
        Truth defined = isDefined(first);
        // `#ifndef` flips a sure answer and leaves Maybe as it is.
        if (name == "ifndef" && defined != Truth::Maybe)
            defined = defined == Truth::True ? Truth::False : Truth::True;
        startBranch(defined);
    } else if (name == "elif") {
        nextBranch(evaluate(rest));
    } else if (name == "else") {
        nextBranch(Truth::True);
    } else if (name == "endif") {
        // An `#endif` with no open `#if` is ignored.
        if (!m_branches.empty())
            m_branches.pop_back();
    } else if (!live()) {
        return; // what a branch moc leaves out defines, moc never sees
    }
    // Being live is not enough: a branch that is only Maybe may be dropped, so what it defines
    // cannot be taken as known.
    const bool sure = std::all_of(m_branches.begin(), m_branches.end(), [](const Branch &branch) {
        return branch.now == Truth::True;
    });
    if (name == "define" && isIdentifier(first)) {
        // A function-like macro's parameters follow its name at once; its
        // value is not read.
        const bool function = rest.value(1) == "(";
        if (!sure) {
            // Once unknown, the name gives Maybe until a later sure `#define` or `#undef` clears
            // it.
            m_unknown.insert(first);
        } else {
            // A function-like macro is stored as the single token "(", so `valueOf` gives nothing
            // for it.
            m_defined.insert(first, function ? QList<QByteArray>{ "(" } : rest.mid(1));
            m_undefined.remove(first);
            m_unknown.remove(first);
        }
    } else if (name == "undef" && isIdentifier(first)) {
        if (!sure) {
            m_unknown.insert(first);
        } else {
            m_defined.remove(first);
            m_undefined.insert(first);
            m_unknown.remove(first);
        }
    } else if (name == "include" && first.startsWith('"')) {
        // Sticky for the rest of the header: from here on, any name the header never mentions is
        // Maybe. An include in angle brackets does not count.
        m_quotedInclude = true;
    }
}

bool Conditionals::live() const
{
    // Maybe counts as live; only a branch surely dropped makes the text dead.
    return std::all_of(m_branches.begin(), m_branches.end(), [](const Branch &branch) {
        return branch.now != Truth::False;
    });
}
