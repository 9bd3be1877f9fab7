#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace tarnwick {

// Bytes of one connection in, whole lines out. A line longer than the cap is dropped up to its
// terminator and the lines after it come through as usual; the cap is checked before anything
// more is buffered, so a sender that never ends its line costs at most the cap.
class LineFramer {
public:
    static constexpr qsizetype kDefaultMaxLength = 1024 * 1024;

    struct Lines {
        QList<QByteArray> lines; // without the terminator (nor a carriage return before a line feed)
        int overlong = 0;        // lines dropped for passing the cap
    };

    explicit LineFramer(qsizetype maxLength = kDefaultMaxLength, char terminator = '\n');

    Lines feed(QByteArrayView incoming);
    // Forgets the piece of a line held so far (a new connection starts clean).
    void reset();

    qsizetype pendingSize() const { return m_pending.size(); }
    qsizetype maxLength() const { return m_maxLength; }
    char terminator() const { return m_terminator; }

private:
    QByteArray m_pending;
    qsizetype m_maxLength;
    char m_terminator;
    bool m_skipping = false; // inside a line that passed the cap
};

} // namespace tarnwick
