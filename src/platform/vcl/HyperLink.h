// A label that opens a web page or a mail address with the desktop's default handler
// when clicked; a mail link carries a subject and a body. User-interface thread only.
#pragma once

#include <QLabel>

#include <functional>
#include <string>

class QUrl;

namespace vcl {

enum class THyperLinkKind { hkWeb, hkMail };

class THyperLink : public QLabel {
public:
    explicit THyperLink(QWidget* parent = nullptr);

    std::string Caption() const { return text().toStdString(); }
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    void SetHint(const std::string& hint);

    const std::string& Address() const { return address_; }
    void SetAddress(const std::string& address) { address_ = address; }
    THyperLinkKind Kind() const { return kind_; }
    void SetKind(THyperLinkKind kind) { kind_ = kind; }
    const std::string& Subject() const { return subject_; }
    void SetSubject(const std::string& subject) { subject_ = subject; }
    const std::string& Body() const { return body_; }
    void SetBody(const std::string& body) { body_ = body; }

    // What a click opens: the address, or for a mail link a mailto: URL whose
    // subject and body are percent-encoded, escapes already in them ("%0A") kept.
    QUrl Url() const;
    // Opens Url() with the desktop's handler; when nothing opens it, an information box
    // gives the user the address.
    void Open();

    // Tests replace the opener; nullptr restores the desktop's.
    using Opener = std::function<bool(const QUrl&)>;
    static Opener SetOpener(Opener opener);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::string address_;
    std::string subject_;
    std::string body_;
    THyperLinkKind kind_ = THyperLinkKind::hkWeb;
};

} // namespace vcl
