// The French of Qt's own windows: the standard dialogs (folders, files, fonts, colours)
// from Qt's translation, and the key names that menus and shortcut editors show, made
// the same as the program's (ShortCutToText), so that a menu and the help panel name a key
// alike. User-interface thread only, once the application object exists.
#pragma once

#include <string>

namespace vcl {

// Installs both translations; false, with the reason, when Qt's French translation
// cannot be loaded (the key names are installed all the same).
bool InstallFrenchTranslations(std::string* why = nullptr);

} // namespace vcl
