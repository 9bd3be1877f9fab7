#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace tarnwick {

// Converts between the station's Unicode text and the center's 8-bit code page (CP949 by default).
// Characters the code page cannot hold become '?', bytes that are not valid in it become U+FFFD,
// so a bad value never stops a conversion or loses the text around it.
class CodePage {
public:
    explicit CodePage(const QByteArray& name = "CP949");
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    QByteArray name() const { return m_name; }
    QByteArray encode(const QString& text) const;
    QString decode(const QByteArray& bytes) const;

private:
    struct Handles;
    QByteArray m_name;
    std::unique_ptr<const Handles> m_handles;
};

} // namespace tarnwick
