/*
 * Cuts a byte stream into lines: feed returns the lines a read completes and carries an unfinished
 * tail, or the skipping of an overlong line, into the next call until reset.
 */
#include "link/lineframer.h"

#include <cstring>
#include <utility>

namespace tarnwick {

LineFramer::LineFramer(qsizetype maxLength, char terminator) : m_maxLength(maxLength), m_terminator(terminator) {}

void LineFramer::reset() {
    m_pending.clear();
    m_skipping = false;
}

LineFramer::Lines LineFramer::feed(QByteArrayView incoming) {
    Lines out;
    const char* data = incoming.data();
    const qsizetype size = incoming.size();
    qsizetype pos = 0;
    while (pos < size) {
        const auto* found = static_cast<const char*>(std::memchr(data + pos, m_terminator, size_t(size - pos)));
        const qsizetype end = found ? found - data : size;
        const qsizetype pieceSize = end - pos;
        if (m_skipping) {
            // The rest of an overlong line is discarded through its terminator and not counted
            // again.
            m_skipping = !found;
        } else if (m_pending.size() + pieceSize > m_maxLength) {
            m_pending.clear();
            m_skipping = !found;
            ++out.overlong;
        } else if (found && m_pending.isEmpty()) {
            // The common case, a whole line in one read: no copy through the buffer.
            QByteArray line(data + pos, pieceSize);
            // The cap was tested with the '\r' included: at a cap of 5, "abcde\r\n" counts 6 bytes
            // and is dropped.
            if (m_terminator == '\n' && line.endsWith('\r'))
                line.chop(1);
            out.lines.append(std::move(line));
        } else {
            m_pending.append(data + pos, pieceSize);
            if (found) {
                QByteArray line = std::exchange(m_pending, {});
                // The '\r' may have come in an earlier read, so the joined line is tested.
                if (m_terminator == '\n' && line.endsWith('\r'))
                    line.chop(1);
                out.lines.append(std::move(line));
            }
        }
        // Without a terminator end equals size, so this ends the loop.
        pos = end + 1;
    }
    return out;
}

} // namespace tarnwick
