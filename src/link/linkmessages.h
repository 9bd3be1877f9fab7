#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick {

// The fields of one link line: "|" separates; a carriage return or line feed ends a field too and
// is skipped at the start of one; a single or double quote opens a stretch up to the same quote (or
// the end) in which nothing separates, and the quotes stay in the field; empty fields are dropped;
// nothing is trimmed.
QStringList SplitLinkFields(const QString& Text);

// The message code of field 0: blanks and control characters cut from both ends.
QString LinkCode(const QString& Field0);

// One link line as read once: its fields (SplitLinkFields) and the code of the first (LinkCode),
// empty for a line without fields.
struct LinkLine {
    QStringList fields;
    QString code;
};
LinkLine ReadLinkLine(const QString& Text);

// The one line the station sends: "ZM6381|X|Y\n", with "0" for both values when either is blank.
// Carriage returns, line feeds and "|" are taken out of the values first.
QString BuildCenterReply(const QString& X, const QString& Y);

// What the link's messages do. Every argument is a field as split.
// Process_ZM5506 and Process_ZM6381 read the map page, whose answer comes later: they call Done
// once they are finished (also when they fail), and the lines after theirs wait until then.
class LinkHandlers {
public:
    using Done = std::function<void()>;
    // Called once by Process_ZM6381 when the centre is known (or known to be unreadable): how many
    // centre requests that one reading answers, its own and those waiting right behind it, which
    // leave the queue. Each of them gets its own reply.
    using TakeRequests = std::function<int()>;
    // Called by Process_ZM5506 while it holds its Done: the centring lines queued right behind it,
    // which leave the queue, each as its X and Y (a line without both does nothing and is only
    // taken). Empty once its Done has been called.
    using TakeCentres = std::function<std::vector<std::pair<QString, QString>>()>;

    virtual ~LinkHandlers() = default;

    virtual void UpdateSawonRow(const QString& Code, const QString& Phone, const QString& State, const QString& X,
                                const QString& Y) = 0;
    virtual void Process_ZM5501(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                                const QString& Count) = 0;
    virtual void Process_ZM5502(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                                const QString& Count) = 0;
    virtual void Process_ZM5503(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                                const QString& Count) = 0;
    virtual void Process_ZM5504(const QString& Code, const QString& State) = 0;
    virtual void Process_ZM5505(const QString& Code) = 0;
    virtual void LoadSawonList(const QString& Code) = 0; // an empty code reloads the whole list
    virtual void LoadCompanyList() = 0;
    virtual void SetOtherDeny(const QString& Flag) = 0; // stores Flag as FOtherDeny
    virtual void Process_ZM5506(const QString& X, const QString& Y, TakeCentres More, Done done) = 0;
    virtual void Process_ZM6381(TakeRequests Requests, Done done) = 0;
    virtual void Process_ZM6382(const QString& Polygon) = 0;
    virtual void Process_ZM6383() = 0;
};

// Hands each complete line to its handlers, in the order the lines came. Each line is one failure
// guard: a missing field stops its handling silently after the calls already made, and an
// exception from a handler ends that line only. While a page-reading handler has not called Done,
// lines that arrive wait in a queue; a Done called twice, late or after the dispatcher is gone does
// nothing.
//
// The queue is bounded. Once it holds Limits' lines or characters the back-pressure hook is told to
// stop reading the link (so that TCP pushes back on the sender), and told to read again when the
// queue has emptied to half of both; lines that still arrive past four times the bound are dropped
// and counted.
class LinkDispatcher {
public:
    struct Limits {
        qsizetype maxQueuedLines = 2000;
        qsizetype maxQueuedChars = 256 * 1024;
    };
    // Told true to stop reading the link, false to read on.
    using BackPressure = std::function<void(bool Pause)>;
    // Told of each complete line as it arrives, read, before it is queued or handled (also of a
    // line dropped because the queue is full).
    using Heard = std::function<void(const LinkLine& Line)>;

    explicit LinkDispatcher(LinkHandlers& handlers);
    ~LinkDispatcher();
    LinkDispatcher(const LinkDispatcher&) = delete;
    LinkDispatcher& operator=(const LinkDispatcher&) = delete;

    // A line from the link; one not marked as complete (EOL false) is ignored.
    void IPPort_MapDataIn(const QString& Text, bool EOL);

    // Lines held back behind a handler that has not called Done yet.
    qsizetype queuedLines() const;
    qsizetype queuedChars() const;
    bool waitingForHandler() const;

    void setLimits(const Limits& limits);
    void setBackPressure(BackPressure hook);
    void setHeard(Heard hook);
    bool readingPaused() const;
    // Lines dropped because the queue was full although reading had been stopped.
    quint64 droppedLines() const;

    struct State; // shared with the Done callbacks, which may outlive the dispatcher

private:
    std::shared_ptr<State> m_state;
};

} // namespace tarnwick
