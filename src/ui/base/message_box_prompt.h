#pragma once

#include "core/user_prompt.h"
#include "ui/base/custom_message_box.h"

namespace velloria {

// The engine's and the services' prompts, shown as the program's own message boxes.
class MessageBoxPrompt final : public UserPrompt {
public:
    explicit MessageBoxPrompt(ButtonCollection buttons) : box_(std::move(buttons)) {}

    Answer information(QWidget* parent, const QString& title, const QString& message) override;
    Answer warning(QWidget* parent, const QString& title, const QString& message) override;
    Answer critical(QWidget* parent, const QString& title, const QString& message) override;
    Answer question(QWidget* parent, const QString& title, const QString& message) override;

    const CustomMessageBox& box() const { return box_; }

    // Makes every UserPrompt a message box from now on.
    static void install();

private:
    CustomMessageBox box_;
};

} // namespace velloria
