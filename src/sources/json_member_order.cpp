/*
 * Recovers the written order of an object's keys by scanning the raw text next to Qt's parser.
 * QJsonDocument first proves the text valid, then Scanner moves one cursor through it: members()
 * walks an object and calls back before each value, and skip_value() passes over what is not
 * wanted.
 */
#include "sources/json_member_order.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <optional>

namespace velloria {

namespace {

// Walks text that QJsonDocument has already accepted; it only needs to find token ends.
class Scanner {
public:
    explicit Scanner(const QByteArray& text) : s_(text) {}

    void skip_ws()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Skips white space even when the answer is false, which is harmless because it is only called
    // between tokens. The character itself is not consumed; take() does that.
    bool peek(char c)
    {
        skip_ws();
        return pos_ < s_.size() && s_[pos_] == c;
    }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++pos_;
        return true;
    }

    // A string token, decoded by Qt so escapes come out right.
    std::optional<QString> string()
    {
        if (!peek('"'))
            return std::nullopt;
        const qsizetype start = pos_++;
        // A backslash jumps over the character after it, so an escaped quote does not end the
        // string.
        while (pos_ < s_.size() && s_[pos_] != '"')
            pos_ += s_[pos_] == '\\' ? 2 : 1;
        if (pos_ >= s_.size())
            return std::nullopt;
        ++pos_;
        // Qt's parser takes an array as a document, so the token is wrapped in brackets and read
        // back as element 0.
        const QByteArray wrapped = '[' + s_.mid(start, pos_ - start) + ']';
        return QJsonDocument::fromJson(wrapped).array().at(0).toString();
    }

    bool skip_value(int depth = 0)
    {
        // Bounds the recursion, one level for each nested object or array.
        if (depth > 512)
            return false;
        skip_ws();
        if (pos_ >= s_.size())
            return false;
        const char c = s_[pos_];
        if (c == '"')
            return string().has_value();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            if (take(close))
                return true;
            do {
                if (c == '{' && (!string() || !take(':')))
                    return false;
                if (!skip_value(depth + 1))
                    return false;
            } while (take(','));
            return take(close);
        }
        // Numbers, true, false and null have no end mark of their own; they run up to a comma, a
        // closing bracket or white space.
        while (pos_ < s_.size() && !QByteArrayView(",}] \t\r\n").contains(s_[pos_]))
            ++pos_;
        return true;
    }

    // Calls on_member(name) positioned before each member value of the object at the cursor;
    // on_member must consume the value.
    template <typename F> bool members(F&& on_member)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            const std::optional<QString> name = string();
            if (!name || !take(':') || !on_member(*name))
                return false;
        } while (take(','));
        return take('}');
    }

private:
    // A reference, so the text must outlive the scanner.
    const QByteArray& s_;
    qsizetype pos_ = 0;
};

} // namespace

QStringList json_member_order(const QByteArray& text, const QString& member)
{
    if (!QJsonDocument::fromJson(text).isObject())
        return {};
    Scanner scanner(text);
    QStringList order;
    scanner.members([&](const QString& name) {
        // peek() leaves the brace in place, so either skip_value() or members() can start on it.
        if (name != member || !scanner.peek('{'))
            return scanner.skip_value();
        // A repeated top-level member replaces the earlier one, as the parsed object does.
        order.clear();
        QSet<QString> seen;
        return scanner.members([&](const QString& key) {
            // For member m in {"x":1,"m":{"b":1,"a":2,"b":3}} the result is b, a: the second b is
            // already in seen.
            if (!seen.contains(key)) {
                seen.insert(key);
                order.append(key);
            }
            return scanner.skip_value();
        });
    });
    return order;
}

} // namespace velloria
