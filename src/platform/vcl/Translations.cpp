// Qt's French translation, then the key names over it: translators installed last are
// asked first, so the key names Qt translates in its "QShortcut" context are ours.
#include "platform/vcl/Translations.h"

#include "platform/vcl/ActnList.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vcl {

namespace {

// The English names Qt gives its keys and modifiers, and the keys they stand for.
struct QtKeyName {
    const char* source;
    int key;
};

constexpr QtKeyName kQtKeyNames[] = {
    {"Space", Qt::Key_Space},   {"Esc", Qt::Key_Escape},
    {"Tab", Qt::Key_Tab},       {"Backspace", Qt::Key_Backspace},
    {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},
    {"Ins", Qt::Key_Insert},    {"Del", Qt::Key_Delete},
    {"Home", Qt::Key_Home},     {"End", Qt::Key_End},
    {"Left", Qt::Key_Left},     {"Up", Qt::Key_Up},
    {"Right", Qt::Key_Right},   {"Down", Qt::Key_Down},
    {"PgUp", Qt::Key_PageUp},   {"PgDown", Qt::Key_PageDown},
};

// The key column of a menu: Qt writes "Ctrl+", "Shift+", "Alt+" and its key names through
// this context; the modifiers keep the names ShortCutToText writes.
class KeyNameTranslator final : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        (void)disambiguation;
        (void)n;
        if (!context || !source || qstrcmp(context, "QShortcut") != 0)
            return {};
        for (const char* m : {"Ctrl", "Shift", "Alt", "Num"})
            if (qstrcmp(source, m) == 0)
                return QString::fromLatin1(m);
        for (const QtKeyName& k : kQtKeyNames)
            if (qstrcmp(source, k.source) == 0)
                return QString::fromStdString(ShortCutToText(ShortCut(k.key)));
        return {};
    }
};

} // namespace

bool InstallFrenchTranslations(std::string* why) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        if (why)
            *why = "no application object";
        return false;
    }
    // Qt's own windows follow the program's language, whatever the system's.
    auto* qt = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const bool loaded = qt->load(QLocale(QLocale::French, QLocale::France), "qtbase", "_", folder);
    if (loaded)
        QCoreApplication::installTranslator(qt);
    else {
        delete qt;
        if (why)
            *why = "qtbase_fr.qm not found in " + folder.toStdString();
    }
    QCoreApplication::installTranslator(new KeyNameTranslator(app));
    return loaded;
}

} // namespace vcl
