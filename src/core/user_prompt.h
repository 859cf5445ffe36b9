#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace velloria {

// How the layers below the window ask the user something. The window layer installs the
// implementation (its message boxes), so the engine and the services include no widget header.
class UserPrompt {
public:
    enum class Answer { Accept, Yes, No, Reject };
    // The buttons' language: the one chosen now, or English for a service that reads its
    // settings once at start.
    enum class Buttons { CurrentLanguage, English };
    using Factory = std::function<std::unique_ptr<UserPrompt>(Buttons)>;

    virtual ~UserPrompt() = default;

    // One OK button: Accept, or Reject when closed without it.
    virtual Answer information(QWidget* parent, const QString& title, const QString& message) = 0;
    virtual Answer warning(QWidget* parent, const QString& title, const QString& message) = 0;
    virtual Answer critical(QWidget* parent, const QString& title, const QString& message) = 0;
    // Yes, No, Cancel (Reject); callers go on only on Yes.
    virtual Answer question(QWidget* parent, const QString& title, const QString& message) = 0;

    // Installed once, before the engine or a service makes its prompt.
    static void set_factory(Factory factory);
    // Without an installed factory the prompt only logs what it would have asked, and answers
    // Reject: there is nobody to ask.
    static std::unique_ptr<UserPrompt> make(Buttons buttons);
};

} // namespace velloria
