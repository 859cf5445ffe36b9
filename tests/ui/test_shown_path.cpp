// What the address field and the library's tool tips show of a path: a local path with the
// system's separators (backslashes on Windows, the same text elsewhere), anything else as it is.
#include "ui/shown_path.h"

#include <QDir>

#include <gtest/gtest.h>

namespace velloria {
namespace {

TEST(ShownPath, LocalPathsTakeTheSystemsSeparatorsAndOtherTextStaysAsItIs)
{
    struct Case {
        const char* text;
        bool local;
    };
    const Case cases[] = {
        {"/home/user/Velloria/Saves/red sky.jpg", true},
        {"C:/Users/user/Velloria/Saves/clip.mp4", true},
        {"c:\\Users\\user\\clip.mp4", true},
        {"//server/share/wallpaper.png", true},
        {"https://www.velloria.invalid/path/image.jpg", false},
        {"http://127.0.0.1:8080/a/b.mp4", false},
        {"file:///home/user/a.jpg", false},
        {"velloria:id-img/5", false},
        {"velloria://id-mp4/7", false},
        {"Saves/relative.jpg", false},
        {"C:relative.jpg", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_local_path_text(text), c.local);
        EXPECT_EQ(shown_path(text), c.local ? QDir::toNativeSeparators(text) : text);
    }
}

} // namespace
} // namespace velloria
