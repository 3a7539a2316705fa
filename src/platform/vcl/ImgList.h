// The images of the program's actions: each index of the list is a freedesktop icon name
// looked up in the desktop's icon theme, with a drawn image when the theme has none.
// User-interface thread only.
#pragma once

#include <QIcon>

#include <map>
#include <string>

namespace vcl {

class TImageList {
public:
    // Index i shows the theme icon name (or its symbolic form); without it, the short
    // text drawn on a plain button face.
    void Add(int index, const char* themeName, const std::string& fallbackText);
    // The empty icon for an index the list does not hold.
    QIcon Icon(int index) const;
    // Whether index i came from the theme rather than from the drawn fallback.
    bool FromTheme(int index) const;

private:
    struct Image {
        QIcon icon;
        bool fromTheme = false;
    };
    std::map<int, Image> images_;
};

// The drawn stand-in of a missing theme icon.
QIcon DrawnIcon(const std::string& text);

} // namespace vcl
