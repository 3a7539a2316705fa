// The mail link builds its mailto: URL itself: text from outside (error messages,
// device names) must stay inside the subject or body, so every character that could
// end a field ('&', '#', '?') is encoded, while a valid escape the program wrote is kept.
#include "platform/vcl/HyperLink.h"

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrls.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include <cctype>
#include <utility>

namespace vcl {

namespace {

// Turns a label's address, subject and body into a URL and opens it on a left click. The click
// handler calls Open, which asks Url for the address and passes it to the process-wide opener if
// one is set, else to the desktop. Mail fields go through encodeField before being joined, so the
// separators added afterwards keep their meaning.
THyperLink::Opener& openerSlot() {
    static THyperLink::Opener opener;
    return opener;
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string encodeField(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because isalnum is undefined for negative values and the shift below indexes
        // the hex table.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            // Only the percent sign is copied here; its two digits pass as alphanumerics on the
            // next turns, so "%0A" comes out unchanged.
            out += '%';
        } else {
            // One escape per byte: a space (0x20) gives "%20", and a lone '%' gives "%25".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

THyperLink::THyperLink(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    setPalette(p);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

void THyperLink::SetHint(const std::string& hint) {
    setToolTip(ToQText(hint));
}

QUrl THyperLink::Url() const {
    if (kind_ == THyperLinkKind::hkWeb)
        return QUrl(QString::fromStdString(address_));
    std::string url = std::string("mailto:").append(encodeField(address_));
    // The address keeps '@'.
    for (size_t pos; (pos = url.find("%40")) != std::string::npos;)
        url.replace(pos, 3, 1, '@');
    // The first field present takes '?', a later one '&', so a body without a subject still starts
    // with "?body=".
    char sep = '?';
    if (!subject_.empty()) {
        url += sep + std::string("subject=") + encodeField(subject_);
        sep = '&';
    }
    if (!body_.empty())
        url += sep + std::string("body=") + encodeField(body_);
    // The text is already encoded, so it is parsed as such; strict mode does not repair malformed
    // input.
    return QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
}

void THyperLink::Open() {
    const QUrl url = Url();
    const Opener& opener = openerSlot();
    if (opener ? opener(url) : QDesktopServices::openUrl(url))
        return;
    // No program opens such addresses here: the user gets the address to copy (Ctrl+C).
    MessageDlg((kind_ == THyperLinkKind::hkMail
                    ? "Aucun programme de messagerie n'a pu s'ouvrir sur cet ordinateur.\r\n"
                      "Adresse : "
                    : "Aucun programme n'a pu ouvrir cette page sur cet ordinateur.\r\n"
                      "Adresse : ") +
                   address_,
               mtInformation, mbOK);
}

THyperLink::Opener THyperLink::SetOpener(Opener opener) {
    return std::exchange(openerSlot(), std::move(opener));
}

void THyperLink::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing the button outside the label cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Open();
    QLabel::mouseReleaseEvent(event);
}

} // namespace vcl
