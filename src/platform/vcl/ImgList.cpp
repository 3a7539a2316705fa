// Theme icons with a drawn fallback; themes that ship only symbolic images are asked for
// those too.
#include "platform/vcl/ImgList.h"

#include <QDir>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

namespace vcl {

namespace {

// Without a desktop (a bare X server, the offscreen platform) Qt knows neither the
// system's icon folders nor a theme: the XDG data folders are added and the desktop's
// default theme named.
void preparerTheme() {
    QStringList chemins = QIcon::themeSearchPaths();
    for (const QString& d :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icones = QDir(d).filePath(QStringLiteral("icons"));
        if (QDir(icones).exists() && !chemins.contains(icones))
            chemins << icones;
    }
    QIcon::setThemeSearchPaths(chemins);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon themeIcon(const char* name) {
    static const bool pret = (preparerTheme(), true);
    (void)pret;
    const QString n = QString::fromUtf8(name);
    QIcon icon = QIcon::fromTheme(n);
    if (icon.isNull())
        icon = QIcon::fromTheme(n + QStringLiteral("-symbolic"));
    // A theme entry that renders nothing (an image format the system cannot read) is
    // no image either.
    if (!icon.isNull() && icon.pixmap(22, 22).isNull())
        return {};
    return icon;
}

} // namespace

QIcon DrawnIcon(const std::string& text) {
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.setBrush(QColor(0xE8, 0xE8, 0xE8));
    p.drawRoundedRect(QRectF(0.5, 0.5, 21, 21), 4, 4);
    QFont f;
    f.setPixelSize(text.size() > 2 ? 8 : 11);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 22, 22), Qt::AlignCenter, QString::fromStdString(text));
    return QIcon(pm);
}

void TImageList::Add(int index, const char* themeName, const std::string& fallbackText) {
    QIcon icon = themeIcon(themeName);
    const bool fromTheme = !icon.isNull();
    images_[index] = Image{fromTheme ? icon : DrawnIcon(fallbackText), fromTheme};
}

QIcon TImageList::Icon(int index) const {
    const auto i = images_.find(index);
    return i == images_.end() ? QIcon() : i->second.icon;
}

bool TImageList::FromTheme(int index) const {
    const auto i = images_.find(index);
    return i != images_.end() && i->second.fromTheme;
}

} // namespace vcl
