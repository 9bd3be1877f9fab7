#pragma once

#include "link/lineframer.h"
#include "tools/democenter/demodata.h"
#include "tools/democenter/httpendpoint.h"
#include "tools/democenter/sawonrecorder.h"
#include "tools/democenter/scenario.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tarnwick {
class CodePage;
}

namespace democenter {

inline constexpr int kDefaultControlPort = 7078;

struct LineServerOptions {
    quint16 port = kDefaultLinePort;       // 0: any free port
    int controlPort = kDefaultControlPort; // 0: any free port; -1: no control endpoint
    double scenarioRate = 1.0;             // scenario seconds per second (1: real time, 2: twice as fast); 0: off
    quint32 seed = 1;                      // scenario seed
    QList<ScenarioSawon> riders = defaultScenarioSawons();
    qsizetype maxLineLength = 4096; // longest line accepted from a station, in bytes
    QByteArray codePage = "CP949";
    qsizetype keptLines = 10000; // received lines and centre replies kept, the newest
    // What a control request must carry in X-Control-Token; empty: a random one is made.
    QByteArray controlToken;
    HttpLimits controlLimits;
    int acceptRetryMs = 1000; // pause before accepting stations again after an accept failure
    // Where the scenario's news of its riders is written (the demo database); none: nowhere.
    std::optional<SawonRecorder::Options> record;
};

inline constexpr const char* kControlTokenHeader = "X-Control-Token";

struct ReceivedLine {
    int client = 0;
    QString text;
};

struct CenterReply {
    int client = 0;
    QString x;
    QString y;
};

// The center's line server on 127.0.0.1: keeps every connected station, sends lines to all of them
// (from the scenario, the control endpoint or the methods below) and records the latest of what
// they send back. The control endpoint answers only requests that carry its token and no Origin,
// so a web page in a local browser cannot drive it.
class LineServer : public QObject {
    Q_OBJECT
public:
    explicit LineServer(LineServerOptions options = {}, QObject* parent = nullptr);
    ~LineServer() override;

    // Listens on the line port and the control port; throws std::runtime_error when one cannot be bound.
    void start();
    void stop();

    quint16 port() const;
    quint16 controlPort() const; // 0 when there is no control endpoint
    QByteArray controlToken() const { return m_options.controlToken; }
    int clientCount() const;

    // Sends one line to every station, in the code page, with "\n" added if missing; returns the
    // number of stations it went to.
    int sendLine(const QString& line);
    // Sends bytes unchanged (a piece of a line, too).
    int sendRaw(const QByteArray& bytes);
    // Asks every station for its map centre ("ZM6381").
    int requestCenter();
    // Closes every station's connection; returns how many there were.
    int dropAll();

    QList<ReceivedLine> received() const { return m_received; }
    QList<CenterReply> centerReplies() const { return m_centerReplies; }
    int overlongLines() const { return m_overlong; }
    void clearReceived();

    // The scenario's pace: how many of its seconds pass in one second.
    void setScenarioRate(double scenarioSecondsPerSecond);
    double scenarioRate() const { return m_options.scenarioRate; }
    int scenarioInterval() const; // milliseconds between two scenario seconds; 0 when off
    // Runs the scenario one second on now, whatever the rate, and sends the lines that fell due.
    QStringList scenarioStep();
    // The scenario's riders as its lines have left them.
    const QList<ScenarioSawon>& scenarioSawons() const { return m_scenario.riders(); }
    bool scenarioSawonLeft(qsizetype rider) const { return m_scenario.hasLeft(rider); }
    // Writes the scenario's news to the database when the options name one; null otherwise.
    SawonRecorder* recorder() { return m_recorder.get(); }

signals:
    void clientConnected(int client);
    void clientDisconnected(int client);
    void lineReceived(int client, const QString& text);
    void centerReported(int client, const QString& x, const QString& y);
    void scenarioLineSent(const QString& text);
    void lineDropped(int client);                   // passed the length cap
    void acceptFailed();                            // accepting resumes after acceptRetryMs
    void bytesArrived(int client, qsizetype count); // before framing: lets tests see a piece of a line land

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void handleLine(int client, const QByteArray& line);
    void setupControl();
    void handleControl(const HttpRequest& request, QTcpSocket& socket);

    LineServerOptions m_options;
    std::unique_ptr<tarnwick::CodePage> m_codePage;
    Scenario m_scenario;
    std::unique_ptr<SawonRecorder> m_recorder;
    QTcpServer* m_server = nullptr;
    std::unique_ptr<HttpEndpoint> m_control;
    QTimer* m_scenarioTimer = nullptr;
    quint16 m_controlPort = 0;
    struct Station {
        int id = 0;
        tarnwick::LineFramer framer;
    };
    QHash<QTcpSocket*, Station> m_stations;
    int m_nextClient = 1;
    QList<ReceivedLine> m_received;
    QList<CenterReply> m_centerReplies;
    int m_overlong = 0;
};

} // namespace democenter
