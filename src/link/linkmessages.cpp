#include "link/linkmessages.h"

#include "common/guard.h"

#include "common/func.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace tarnwick {

QStringList SplitLinkFields(const QString& Text) {
    QStringList fields;
    const QChar* data = Text.constData();
    const qsizetype n = Text.size();
    // Room for every field at once: the list is not grown field by field.
    fields.reserve(qsizetype(std::count(data, data + n, QChar(u'|'))) + 1);
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (data[i] == u'\r' || data[i] == u'\n'))
            ++i;
        const qsizetype start = i;
        while (i < n) {
            const char16_t c = data[i].unicode();
            if (c == u'|' || c == u'\r' || c == u'\n')
                break;
            if (c == u'"' || c == u'\'') {
                ++i;
                while (i < n && data[i].unicode() != c)
                    ++i;
                if (i == n)
                    break;
            }
            ++i;
        }
        if (i > start)
            fields.append(Text.mid(start, i - start));
        ++i;
    }
    return fields;
}

QString LinkCode(const QString& Field0) {
    return TrimText(Field0);
}

LinkLine ReadLinkLine(const QString& Text) {
    LinkLine line{SplitLinkFields(Text), {}};
    if (!line.fields.isEmpty())
        line.code = LinkCode(line.fields.first());
    return line;
}

namespace {

// A page value must not add lines or fields to what the line server reads.
QString oneField(const QString& value) {
    QString v = value;
    v.remove(u'\r');
    v.remove(u'\n');
    v.remove(u'|');
    return v;
}

} // namespace

QString BuildCenterReply(const QString& X, const QString& Y) {
    const QString cx = oneField(X);
    const QString cy = oneField(Y);
    // Tested after the separators are removed, so a value of just "|" counts as blank. One blank
    // value zeroes both: X "12" with Y " " gives "ZM6381|0|0\n".
    const bool both = !TrimText(cx).isEmpty() && !TrimText(cy).isEmpty();
    const QString x = both ? cx : QStringLiteral("0");
    const QString y = both ? cy : QStringLiteral("0");
    // This form of arg fills all markers in one pass, so a "%2" inside X is not replaced by Y.
    return QStringLiteral("ZM6381|%1|%2%3").arg(x, y, QStringLiteral("\n"));
}

struct LinkDispatcher::State {
    // A line waits as it was read on arrival, with its length in characters for the bound.
    struct Queued {
        LinkLine line;
        qsizetype chars = 0;
    };
    LinkHandlers* handlers = nullptr;
    std::deque<Queued> queue;
    qsizetype queuedChars = 0;
    Limits limits;
    BackPressure backPressure;
    Heard heard;
    bool paused = false;
    quint64 dropped = 0;
    bool alive = true;
    bool draining = false;
    bool waiting = false; // a handler holds the Done of the current ticket
    quint64 ticket = 0;
};

namespace {

using StatePtr = std::shared_ptr<LinkDispatcher::State>;

void drain(const StatePtr& s);

LinkLine takeFront(LinkDispatcher::State& s) {
    LinkDispatcher::State::Queued front = std::move(s.queue.front());
    s.queue.pop_front();
    s.queuedChars -= front.chars;
    return std::move(front.line);
}

void setPaused(LinkDispatcher::State& s, bool pause) {
    if (s.paused == pause)
        return;
    // Recorded before the hook runs, so a nested call that asks for the same state does not call
    // the hook again.
    s.paused = pause;
    if (s.backPressure)
        s.backPressure(pause);
}

void updateBackPressure(LinkDispatcher::State& s) {
    const auto size = qsizetype(s.queue.size());
    // Either bound pauses, but both halves are needed to resume. With the defaults, 2000 lines
    // pause and 1000 lines resume if the characters are at most 131072; in between the state
    // stays, so the hook does not flip with every line.
    if (size >= s.limits.maxQueuedLines || s.queuedChars >= s.limits.maxQueuedChars)
        setPaused(s, true);
    else if (size <= s.limits.maxQueuedLines / 2 && s.queuedChars <= s.limits.maxQueuedChars / 2)
        setPaused(s, false);
}

// The centre requests one reading answers: the one being handled and those queued right behind it.
LinkHandlers::TakeRequests makeTakeRequests(const StatePtr& s) {
    return [weak = std::weak_ptr<LinkDispatcher::State>(s), taken = false]() mutable {
        if (std::exchange(taken, true))
            return 0;
        int requests = 1;
        const StatePtr state = weak.lock();
        if (!state || !state->alive)
            return requests;
        while (!state->queue.empty() && state->queue.front().line.code == u"ZM6381") {
            takeFront(*state);
            ++requests;
        }
        updateBackPressure(*state);
        return requests;
    };
}

// The centring lines queued right behind the one whose handler holds the current ticket.
LinkHandlers::TakeCentres makeTakeCentres(const StatePtr& s) {
    return [weak = std::weak_ptr<LinkDispatcher::State>(s), ticket = s->ticket] {
        std::vector<std::pair<QString, QString>> out;
        const StatePtr state = weak.lock();
        if (!state || !state->alive || !state->waiting || state->ticket != ticket)
            return out;
        while (!state->queue.empty()) {
            const LinkLine& front = state->queue.front().line;
            if (front.code != u"ZM5506")
                break;
            const QStringList f = front.fields;
            takeFront(*state);
            if (f.size() > 2)
                out.emplace_back(f[1], f[2]);
        }
        updateBackPressure(*state);
        return out;
    };
}

LinkHandlers::Done makeDone(const StatePtr& s) {
    // The ticket is taken and waiting is set before the handler starts, so a Done called inside
    // the handler already finds its own ticket current.
    const quint64 ticket = ++s->ticket;
    s->waiting = true;
    return [weak = std::weak_ptr<LinkDispatcher::State>(s), ticket] {
        const StatePtr state = weak.lock();
        // The ticket comparison keeps a late Done of an earlier line from releasing the line being
        // waited for now.
        if (!state || !state->alive || !state->waiting || state->ticket != ticket)
            return;
        state->waiting = false;
        drain(state);
    };
}

// One line's calls, each fetching its fields just before it runs.
void dispatch(const StatePtr& s, const LinkLine& line) {
    const QStringList& f = line.fields;
    if (f.isEmpty())
        return;
    LinkHandlers& h = *s->handlers;
    const QString& code = line.code;
    const auto has = [&f](int last) { return f.size() > last; };
    using SawonLineHandler =
        void (LinkHandlers::*)(const QString&, const QString&, const QString&, const QString&, const QString&);
    SawonLineHandler sawonHandler = nullptr;
    if (code == u"ZM5501")
        sawonHandler = &LinkHandlers::Process_ZM5501;
    else if (code == u"ZM5502")
        sawonHandler = &LinkHandlers::Process_ZM5502;
    else if (code == u"ZM5503")
        sawonHandler = &LinkHandlers::Process_ZM5503;
    if (sawonHandler) {
        if (!has(4))
            return;
        h.UpdateSawonRow(QString(), f[1], f[2], f[3], f[4]);
        if (!has(5))
            return;
        (h.*sawonHandler)(f[1], f[2], f[3], f[4], f[5]);
    } else if (code == u"ZM5504") {
        if (!has(1))
            return;
        h.LoadSawonList(f[1]);
        if (!has(2))
            return;
        h.Process_ZM5504(f[1], f[2]);
    } else if (code == u"ZM5505") {
        if (!has(1))
            return;
        h.Process_ZM5505(f[1]);
        h.UpdateSawonRow(f[1], QString(), QStringLiteral("-1"), QStringLiteral("0"), QStringLiteral("0"));
    } else if (code == u"ZM5506") {
        if (!has(2))
            return;
        LinkHandlers::Done done = makeDone(s);
        h.Process_ZM5506(f[1], f[2], makeTakeCentres(s), std::move(done));
    } else if (code == u"ZM6307") {
        if (!has(1))
            return;
        h.SetOtherDeny(f[1]);
        h.LoadSawonList(QString());
        h.LoadCompanyList();
    } else if (code == u"ZM6381") {
        h.Process_ZM6381(makeTakeRequests(s), makeDone(s));
    } else if (code == u"ZM6382") {
        if (!has(1))
            return;
        h.Process_ZM6382(f[1]);
    } else if (code == u"ZM6383") {
        h.Process_ZM6383();
    }
}

void drain(const StatePtr& s) {
    // A Done called from inside a handler lands here while the loop below is still running; the
    // loop then goes on by itself.
    if (s->draining)
        return;
    s->draining = true;
    while (s->alive && !s->waiting && !s->queue.empty()) {
        const LinkLine line = takeFront(*s);
        updateBackPressure(*s);
        try {
            dispatch(s, line);
        } catch (...) {
            NoteFailure("LinkDispatcher: line");
            // The line ends here. A handler that failed before calling Done will not call it
            // usefully any more: its ticket is void, and the next line goes on.
            if (s->waiting) {
                s->waiting = false;
                ++s->ticket;
            }
        }
    }
    s->draining = false;
}

} // namespace

LinkDispatcher::LinkDispatcher(LinkHandlers& handlers) : m_state(std::make_shared<State>()) {
    m_state->handlers = &handlers;
}

LinkDispatcher::~LinkDispatcher() {
    // A Done or TakeRequests still held elsewhere checks this flag, so it no longer reaches the
    // queue or the handlers.
    m_state->alive = false;
    m_state->queue.clear();
    m_state->queuedChars = 0;
}

void LinkDispatcher::IPPort_MapDataIn(const QString& Text, bool EOL) {
    if (!EOL)
        return;
    State& s = *m_state;
    // Read once here; whoever listens and the handlers later take the same fields.
    LinkLine line = ReadLinkLine(Text);
    if (s.heard)
        s.heard(line);
    if (qsizetype(s.queue.size()) >= 4 * s.limits.maxQueuedLines || s.queuedChars >= 4 * s.limits.maxQueuedChars) {
        ++s.dropped;
        return;
    }
    s.queue.push_back({std::move(line), Text.size()});
    s.queuedChars += Text.size();
    updateBackPressure(s);
    drain(m_state);
}

qsizetype LinkDispatcher::queuedChars() const {
    return m_state->queuedChars;
}

void LinkDispatcher::setLimits(const Limits& limits) {
    m_state->limits = limits;
    // New limits act on what is queued now: lower ones may pause reading at once, higher ones may
    // resume it.
    updateBackPressure(*m_state);
}

void LinkDispatcher::setBackPressure(BackPressure hook) {
    // The new hook is not told the present state; it hears of the next change, so it belongs in
    // place before lines arrive.
    m_state->backPressure = std::move(hook);
}

void LinkDispatcher::setHeard(Heard hook) {
    m_state->heard = std::move(hook);
}

bool LinkDispatcher::readingPaused() const {
    return m_state->paused;
}

quint64 LinkDispatcher::droppedLines() const {
    return m_state->dropped;
}

qsizetype LinkDispatcher::queuedLines() const {
    return qsizetype(m_state->queue.size());
}

bool LinkDispatcher::waitingForHandler() const {
    return m_state->waiting;
}

} // namespace tarnwick
