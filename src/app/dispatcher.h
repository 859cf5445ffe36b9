#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <utility>

namespace velloria {

// What the dispatcher asks of the main window. The window implements it; until it exists
// an unconnected target only logs that nothing handles the request.
class DispatchTarget {
public:
    virtual ~DispatchTarget() = default;
    virtual void show_from_tray() = 0;
    virtual void handle_startup_uri(const QString& action, const QVariantMap& params) = 0;
    // A picture or video given on a command line: applied as a browsed file is.
    virtual void apply_local_file(const QString& path) = 0;
};

// Turns one velloria: link into an action and its parameters; an empty action means invalid.
using UriParser = std::function<std::pair<QString, QVariantMap>(const QString& uri)>;

class MessageDispatcher {
public:
    MessageDispatcher(DispatchTarget* target, UriParser parser);

    // Acts on one command line: "open" or the first velloria: piece.
    void dispatch_message(const QString& message);

    // The first whitespace-separated piece that begins with "velloria:", or empty.
    static QString find_uri(const QString& message);

    // The local file a message names (a file:// URI, an absolute path, or the whole message as
    // one path), or empty. Any file is answered; whether it is a picture or video is not asked.
    static QString find_local_file(const QString& message);

    // A command line as one message: the arguments joined by single blanks, an existing file
    // given as a path turned into a file:// URI, so that a blank in it or a relative path
    // survives the relay to a primary with another working folder.
    static QString command_text(const QStringList& arguments);
    // What a second start relays: its command text, or "open" when it has no arguments.
    static QString relay_message(const QStringList& arguments);

private:
    void dispatch_file(const QString& path);

    DispatchTarget* m_target;
    UriParser m_parser;
};

// Logs what would have been done; stands in until the window is built.
class UnconnectedDispatchTarget : public DispatchTarget {
public:
    void show_from_tray() override;
    void handle_startup_uri(const QString& action, const QVariantMap& params) override;
    void apply_local_file(const QString& path) override;
};

} // namespace velloria
