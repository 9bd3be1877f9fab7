/*
 * Drives parts of the station code with raw fuzzer bytes and checks properties that have to hold
 * whatever the bytes are. A broken property goes through require to fail, which reports the
 * target's name and aborts; exceptions that count as an ordinary refusal are caught, and the
 * target returns 0. Most checks compare the code with a second, separately written reading of the
 * same input, or write a value and read it back. What is kept between calls sits in function
 * statics, so an input should behave the same on its own as in a long run.
 */
#include "fuzz/targets.h"

#include "common/codepage.h"
#include "common/func.h"
#include "common/stationfields.h"
#include "link/lineframer.h"
#include "link/linkmessages.h"
#include "map/companylist.h"
#include "map/mapscript.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"
#include "settings/dmu.h"
#include "settings/inifile.h"
#include "settings/setupquery.h"
#include "station/accountcipher.h"
#include "station/signinanswer.h"
#include "station/stationlink.h"
#include "station/webupdate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarnwick::fuzz {

namespace {

// Aborts instead of throwing, because several targets catch std::runtime_error as a normal refusal
// and would swallow a failure raised that way. The flush comes first since abort need not flush
// open streams.
[[noreturn]] void fail(const char* target, const QString& what) {
    std::fprintf(stderr, "fuzz target %s: %s\n", target, what.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

// The message is an ordinary argument, so it is built even when ok holds; its expression must be
// valid to evaluate on passing inputs too.
void require(bool ok, const char* target, const QString& what) {
    if (!ok)
        fail(target, what);
}

// Non-ASCII and control characters as \uXXXX, so a report shows exactly which code units went wrong.
QString shown(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// Copies the bytes, so the result does not depend on the fuzzer's buffer.
QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Built on first use and then shared by the link, settings and ini targets.
const CodePage& centerCodePage() {
    static const CodePage codePage("CP949");
    return codePage;
}

// ---- link ----

constexpr qsizetype kLinkLineCap = 4096;

// Stands in for the database behind the two lists. The rows belong to two agencies, so that a
// restricted filter has something to leave out, and the rider with code 7 has an empty name and a
// one-digit phone as an edge case.
struct FakeCenter {
    std::vector<SawonRecord> riders{
        {"101", "김철수", "01011112222", "1", "309947", "552096", "2024-03-01 08:00:00", "01"},
        {"102", "박영희", "01033334444", "0", "309950", "552100", "2024-03-01 08:00:00", "01"},
        {"201", "이민수", "01055556666", "2", "310000", "552200", "2024-03-01 08:00:00", "02"},
        {"7", "", "7", "1", "1", "1", "2024-03-01 08:00:00", "01"},
    };
    std::vector<CompanyRecord> shops{
        {"S1", "가게하나", "02-555-0100", "1", "309900", "552000", "010-5555-0100", "01"},
        {"S2", "가게둘", "02-555-0200", "1", "309800", "551900", "010-5555-0200", "02"},
    };

    // A code of 0 or less means every rider the filter lets through; a positive one keeps only the
    // rider with that number. Restricted to agency 01 with code 0 this gives 101, 102 and 7; with
    // code 201 it gives nothing, as that rider belongs to 02.
    std::vector<SawonRecord> readSawons(const AgencyFilter& f, qint64 code) const {
        std::vector<SawonRecord> out;
        for (const SawonRecord& r : riders)
            if ((!f.restricted || r.agent == f.agentNo) && (code <= 0 || ToInt64(r.code) == code))
                out.push_back(r);
        return out;
    }
    // Applies the same agency rule as readSawons, without a code to select by.
    std::vector<CompanyRecord> readShops(const AgencyFilter& f) const {
        std::vector<CompanyRecord> out;
        for (const CompanyRecord& r : shops)
            if (!f.restricted || r.agent == f.agentNo)
                out.push_back(r);
        return out;
    }
};

} // namespace

// Takes the bytes the whole way a delivery goes: framed into lines, decoded from the code page,
// then through the dispatcher and StationLink into the two lists and the page. The framer is
// checked first, then what the handlers did to the page, the replies and the stored centres.
int LinkLines(const std::uint8_t* data, std::size_t size) {
    const char* const name = "link";
    const QByteArrayView bytes(data, qsizetype(size));

    // Framing must not depend on how the bytes were cut into reads.
    LineFramer whole(kLinkLineCap);
    const LineFramer::Lines all = whole.feed(bytes);
    LineFramer pieces(kLinkLineCap);
    // Cutting at a third gives 3 and 7 bytes for an input of 10; with fewer than 3 bytes the first
    // read is empty, so an empty feed is covered too.
    const qsizetype cut = bytes.size() / 3;
    LineFramer::Lines first = pieces.feed(bytes.first(cut));
    const LineFramer::Lines second = pieces.feed(bytes.sliced(cut));
    first.lines += second.lines;
    // Only the sum of the overlong counts is compared, since the read in which a line passes the
    // cap depends on where the cut fell.
    require(first.lines == all.lines && first.overlong + second.overlong == all.overlong, name,
            QStringLiteral("lines framed in two reads differ from those framed in one"));
    // The unfinished tail stays in the framer and is in neither list of lines, so its length is
    // compared separately.
    require(pieces.pendingSize() == whole.pendingSize(), name, QStringLiteral("pending bytes differ"));
    require(whole.pendingSize() <= kLinkLineCap, name, QStringLiteral("the framer holds more than its cap"));
    for (const QByteArray& line : all.lines)
        require(line.size() <= kLinkLineCap && !line.contains('\n'), name,
                QStringLiteral("a framed line passes the cap or holds a line feed"));

    const PageCenter center{QStringLiteral("309947"), QStringLiteral("552096")};
    TStationFields fields;
    fields.FLogin = QStringLiteral("1");
    fields.FLevel = 2;
    fields.FAgentNo = QStringLiteral("01");
    fields.FAgentSingle = QStringLiteral("0");
    fields.FOtherDeny = QStringLiteral("0");
    fields.FSawonView = QStringLiteral("1");
    fields.FCompanyView = QStringLiteral("1");
    RecordingMapPage page;
    page.center = center;
    // Centre reads now wait in pendingReads until completeRead answers them, which lets the loop
    // below decide when each is answered and with what.
    page.deferReads = true;
    const FakeCenter db;
    SawonList sawon(fields, page, [&db](const AgencyFilter& f, qint64 code) { return db.readSawons(f, code); });
    CompanyList company(fields, page, [&db](const AgencyFilter& f) { return db.readShops(f); });
    QStringList sent;
    QList<PageCenter> stored;
    // The two callbacks only record what they are given, for the checks at the end. The store
    // callback reports success each time.
    StationLink link(
        sawon, company, page, fields,
        [&stored](const QString& x, const QString& y, const QString&) {
            stored.append({x, y});
            return true;
        },
        [&sent](const QString& line) { sent.append(line); });
    LinkDispatcher dispatcher(link);
    sawon.LoadSawonList(QString());
    company.LoadCompanyList();

    // The page answers most centre reads at once, some only after the next line came, some with
    // nothing (not loaded yet).
    int n = 0;
    for (const QByteArray& line : all.lines) {
        dispatcher.IPPort_MapDataIn(centerCodePage().decode(line), true);
        while (!page.pendingReads.isEmpty() && n % 3 != 2)
            page.completeRead(n % 4 == 1 ? std::nullopt : std::optional<PageCenter>(center));
        ++n;
    }
    // The count is taken before the remaining reads are answered, so only the incomplete delivery
    // could change it.
    const qsizetype before = page.statements.size();
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6383"), false);
    require(page.statements.size() == before, name, QStringLiteral("a delivery that is not a whole line ran"));
    // Answers what the last lines left open. The check that nothing is held any more means
    // something only after this loop.
    while (!page.pendingReads.isEmpty())
        page.completeRead();
    require(dispatcher.queuedLines() == 0 && !dispatcher.waitingForHandler(), name,
            QStringLiteral("lines are still held after every page read was answered"));

    for (const QString& statement : page.statements)
        require(IsPlainCallStatement(statement), name, QStringLiteral("page statement: ") + shown(statement));
    // The page only ever answers with this one centre or with nothing, so a reply holding other
    // coordinates can only come from a mix-up or from an empty answer being used.
    for (const QString& line : sent)
        require(line == BuildCenterReply(center.x, center.y), name, QStringLiteral("reply: ") + shown(line));
    for (const PageCenter& c : stored)
        require(c == center, name, QStringLiteral("stored a centre the page never gave"));
    // The result is dropped: the call only has to survive whatever the lines did to the rows.
    for (int row = 0; row < sawon.model().rowCount(); ++row)
        sawon.detailsAt(row);
    return 0;
}

// ---- text helpers ----

namespace {

// Looks at both ends only, so blanks inside the text are allowed. The empty test must come first,
// as front and back need at least one character.
bool isTrimmed(const QString& s) {
    return s.isEmpty() || (s.front().unicode() > 32 && s.back().unicode() > 32);
}

// The pieces of content between stop characters, each without its leading skip characters,
// empty ones left out: the same split, put another way.
QStringList referencePieces(const QString& content, QChar separator, std::optional<QChar> whiteSpace) {
    // A character of 256 or above never matches as separator or blank. TextHelpers takes both from
    // single bytes, so they stay within the bound there.
    const auto separatorCode = [](QChar c) { return c.unicode() < 256; };
    const auto stops = [&](QChar c) {
        return (separatorCode(separator) && c == separator) || c == u'\0' || c == u'\r' || c == u'\n';
    };
    // With no whiteSpace given, blanks stay in the piece; GetToken's check relies on that and
    // trims afterwards with TrimText.
    const auto skips = [&](QChar c) {
        return (whiteSpace && separatorCode(*whiteSpace) && c == *whiteSpace) || c == u'\r' || c == u'\n';
    };
    QStringList out;
    QString piece;
    // Runs one step past the last character, so that the final piece is closed without a separator
    // behind it. With ',' and ' ' the text " a, b ,," gives "a" and "b ": leading blanks go,
    // trailing ones stay, and the empty pieces are dropped.
    for (qsizetype i = 0; i <= content.size(); ++i) {
        if (i == content.size() || stops(content.at(i))) {
            qsizetype b = 0;
            while (b < piece.size() && skips(piece.at(b)))
                ++b;
            if (b < piece.size())
                out.append(piece.mid(b));
            piece.clear();
        } else {
            piece += content.at(i);
        }
    }
    return out;
}

} // namespace

// The first byte is the separator, the second the blank to skip, and the rest is UTF-8 text; an
// input without both bytes is passed over. Each helper's result is compared with one worked out
// here in another way.
int TextHelpers(const std::uint8_t* data, std::size_t size) {
    const char* const name = "func";
    if (size < 2)
        return 0;
    const QChar separator{char16_t(data[0])};
    const QChar whiteSpace{char16_t(data[1])};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    // An entry is put in beforehand to show that SplitFields appends. Taking it out again below
    // leaves only the added pieces, which is what the returned count is compared with.
    QStringList items{QStringLiteral("kept")};
    const int count = SplitFields(CharSet{separator.unicode()}, CharSet{whiteSpace.unicode()}, text, &items);
    require(items.takeFirst() == u"kept", name, QStringLiteral("SplitFields touched the items it was given"));
    require(count == items.size(), name, QStringLiteral("SplitFields count differs from the items added"));
    require(items == referencePieces(text, separator, whiteSpace), name,
            QStringLiteral("SplitFields pieces of ") + shown(text));

    const QStringList fields = referencePieces(text, separator, std::nullopt);
    // Covers an index below the range, one just past its end and several that may fall on either
    // side. Empty pieces do not count, so index 1 of "a,,b" is "b" when the separator is a comma.
    for (const int index : {-1, 0, 1, 2, 5, int(fields.size())}) {
        const QString token = GetToken(text, index, separator);
        const QString expected = index >= 0 && index < fields.size() ? TrimText(fields.at(index)) : QString();
        require(token == expected && isTrimmed(token), name,
                QStringLiteral("GetToken %1 of %2").arg(index).arg(shown(text)));
    }

    const QString cleaned = CleanField(text, QStringLiteral("D"));
    // The default is expected only when nothing remains: "a|b^" must give "ab", while "&|" must
    // give "D".
    QString kept = text;
    kept.remove(u'&').remove(u'|').remove(u'^');
    require(cleaned == (kept.isEmpty() ? QStringLiteral("D") : kept), name, QStringLiteral("CleanField"));

    // The digits of a sanitized number are the leading digits of the text.
    QString allDigits;
    // Compares with '0' to '9' rather than asking for any Unicode digit, because digits of other
    // scripts must not count.
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            allDigits += c;
    // "D" cannot be mistaken for a number, so getting it back shows that the default was used.
    const QString number = SanitizeNumber(text, QStringLiteral("D"));
    if (number != u"D") {
        const QString digits = number.startsWith(u'-') ? number.mid(1) : number;
        bool allAscii = !digits.isEmpty();
        for (const QChar c : digits)
            allAscii = allAscii && c >= u'0' && c <= u'9';
        // Checks a prefix, not the exact stopping point: for "12a3" both "12" and "123" would
        // pass, but "23" would not. A lone minus sign fails, as it leaves no digits.
        require(allAscii && allDigits.startsWith(digits), name,
                QStringLiteral("SanitizeNumber gave %1 for %2").arg(shown(number), shown(text)));
    }
    if (allDigits.isEmpty())
        require(number == u"D", name, QStringLiteral("SanitizeNumber found digits in ") + shown(text));
    try {
        const qint64 value = ToInt64(text);
        bool ok = false;
        // The default here is "0", so a text without digits must come out of ToInt64 as 0 and not
        // as an exception.
        const qint64 expected = SanitizeNumber(text, QStringLiteral("0")).toLongLong(&ok);
        require(ok && value == expected, name, QStringLiteral("ToInt64 of ") + shown(text));
    } catch (const std::out_of_range&) {
        // Any number of up to 18 significant digits fits in 64 bits, so a refusal needs at least
        // 19 once the sign and leading zeros are gone. "000123" has three and must not be refused.
        QString digits = number;
        digits.remove(u'-');
        while (digits.startsWith(u'0'))
            digits.remove(0, 1);
        require(number != u"D" && digits.size() >= 19, name,
                QStringLiteral("ToInt64 refused a number in range: ") + shown(text));
    }
    return 0;
}

// ---- sign-in answer ----

int SignInAnswer(const std::uint8_t* data, std::size_t size) {
    const char* const name = "signin";
    TStationFields fields;
    // These values are set beforehand so that a refused answer which still wrote to the fields can
    // be noticed.
    fields.FLogin = QStringLiteral("0");
    fields.FSmartPhone = QStringLiteral("before");
    fields.FDbPort = 1;
    try {
        // Only the two exception types caught below count as a refusal; any other leaves the
        // target and ends the run as a crash.
        const SignInOutcome outcome = ApplySignInAnswer(bytesOf(data, size), QStringLiteral("demo"), fields);
        if (outcome == SignInOutcome::Refused) {
            require(fields.FSmartPhone == u"before" && fields.FDbPort == 1 && fields.FUserId.isEmpty(), name,
                    QStringLiteral("a refused answer changed the fields"));
        } else {
            require(fields.FDbPort != 0, name, QStringLiteral("database port 0 kept"));
            require(isTrimmed(fields.FSmartPhone) && isTrimmed(fields.FDbIp) && isTrimmed(fields.FCenterId), name,
                    QStringLiteral("an answer value was not trimmed"));
        }
    } catch (const std::runtime_error&) {
        // malformed answer
    } catch (const std::out_of_range&) {
        // a count or number outside the 64-bit range
    }
    // Stands after the catch blocks so that it also covers an answer that failed halfway through.
    require(fields.FLogin == u"0", name, QStringLiteral("the answer parser set FLogin"));
    return 0;
}

// ---- settings file ----

namespace {

// What the first run held at its end, for comparison with the second load.
struct SettingsSnapshot {
    QString tcpIp;
    qint32 tcpPort = 0;
    std::optional<QVariantList> mapCenter; // VAL1, VAL2, INT1, INT2 as stored when the row is there
};

// Gives nullopt when the query yields no row, which happens when the fuzzed file has none for the
// map centre. The values are copied out before the query goes away.
std::optional<QVariantList> mapCenterRow(Tdmf& dm) {
    TSetupQuery q(dm);
    if (!OpenSetupQuery(q, QStringLiteral(" SELECT VAL1, VAL2, INT1, INT2 FROM SETUP  WHERE (KEY1=?) AND (KEY2=?);"),
                        {QStringLiteral("mapcenter"), QStringLiteral("1")}, QStringLiteral("fuzz:")))
        return std::nullopt;
    return QVariantList{q.value(0), q.value(1), q.value(2), q.value(3)};
}

// One folder serves the whole process and is removed by QTemporaryDir at a normal exit. After an
// abort static destructors do not run, so the folder of a failing input stays behind.
const QString& settingsFolder() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tarnwick-fuzz-settings-XXXXXX"));
    if (!dir.isValid())
        fail("settings", QStringLiteral("no temporary folder"));
    static const QString path = dir.path();
    return path;
}

// Truncates first, so a short image keeps no tail of a longer one written by an earlier call.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("settings", QStringLiteral("cannot write ") + path);
}

// A file that cannot be opened reads as empty, so a missing copy differs from any image that has
// bytes in it.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int SettingsFile(const std::uint8_t* data, std::size_t size) {
    const char* const name = "settings";
    const QString folder = settingsFolder();
    // The folder is shared by all calls, so what an earlier input left here goes first; otherwise
    // a result could depend on the inputs before it.
    QDir(folder + QStringLiteral("/MemMap")).removeRecursively();
    QFile::remove(folder + QStringLiteral("/Info.log"));
    QDir().mkpath(folder + QStringLiteral("/MemMap"));
    const QByteArray image = bytesOf(data, size);
    const QString path = QDir(folder).filePath(QString::fromLatin1(kSettingsFileName));
    writeFile(path, image);

    TdmfSeams seams;
    // A fixed address keeps the run independent of the machine's own network.
    seams.localIps = [] { return QStringList{QStringLiteral("10.0.0.1")}; };

    // Load, change the centre as the window would, save at the end of the run.
    TStationFields first;
    QString loadError;
    SettingsSnapshot saved;
    {
        // The block ends dm's life before the file is read again. Nothing here calls a save; the
        // second load relies on it having been done by then. The query is declared after dm and is
        // therefore destroyed before it.
        Tdmf dm(folder, first, centerCodePage(), seams);
        loadError = dm.loadError();
        TSetupQuery q(dm);
        // An UPDATE changes nothing when the row is absent, so the centre is not certain to be
        // there afterwards; the snapshot keeps it as an optional for that reason.
        ExecSetupQuery(
            q, QStringLiteral(" UPDATE SETUP SET VAL1=?, VAL2=? WHERE (KEY1=?) AND (KEY2=?);"),
            {QStringLiteral("309947"), QStringLiteral("552096"), QStringLiteral("mapcenter"), QStringLiteral("1")},
            QStringLiteral("Process_ZM5506:"));
        // Has to be taken after the update and while dm is still open, so that it holds the new
        // centre and not the one from the input.
        saved = {first.FTcpIp, first.FTcpPort, mapCenterRow(dm)};
    }
    if (!loadError.isEmpty())
        require(readFile(path + QStringLiteral(".bad")) == image, name,
                QStringLiteral("a refused settings file was not kept whole: ") + loadError);

    // Whatever came in, the file the run saved loads again with what the run had.
    TStationFields second;
    Tdmf again(folder, second, centerCodePage(), seams);
    require(again.loadError().isEmpty(), name,
            QStringLiteral("the saved settings file does not load: ") + again.loadError() +
                QStringLiteral(" (first load: ") + loadError + u')');
    require(second.FTcpIp == saved.tcpIp && second.FTcpPort == saved.tcpPort, name,
            QStringLiteral("the line server address changed across a save"));
    // The two VAL columns are compared as trimmed text and the two INT columns as integers. A NULL
    // in INT1 converts to 0, so FSawonView must then be "0".
    if (saved.mapCenter) {
        const QVariantList& row = *saved.mapCenter;
        require(second.FMapX == TrimText(row[0].toString()) && second.FMapY == TrimText(row[1].toString()) &&
                    second.FSawonView == QString::number(row[2].toLongLong()) &&
                    second.FCompanyView == QString::number(row[3].toLongLong()),
                name, QStringLiteral("the map centre row changed across a save"));
    }
    return 0;
}

// ---- update descriptor ----

namespace {

// Lets unique_ptr free the OpenSSL key through its own function instead of delete; MdCtxFree does
// the same for the digest context.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// A fixed signing key, so every run can sign what it checks.
struct SigningKey {
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    QByteArray publicRaw;

    // Derives the key from a seed made by formula, so a failing input fails again in another
    // process. The bytes run 1, 8, 15 up to 31 * 7 + 1 = 218, which still fits in one byte.
    SigningKey() {
        std::array<unsigned char, 32> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<unsigned char>(i * 7 + 1);
        key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
        // Goes into the call as the room in publicRaw; an Ed25519 public key is 32 bytes.
        std::size_t len = 32;
        publicRaw.resize(32);
        if (!key ||
            EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicRaw.data()), &len) != 1)
            fail("descriptor", QStringLiteral("cannot make the signing key"));
    }

    // Ed25519 signs the whole message in one call and takes no separate digest, hence the null
    // digest type. The signature is 64 bytes, and the same message always gives the same one.
    QByteArray sign(const QByteArray& message) const {
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
        QByteArray signature(64, '\0');
        std::size_t len = 64;
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           std::size_t(message.size())) != 1)
            fail("descriptor", QStringLiteral("cannot sign"));
        return signature;
    }
};

} // namespace

// Uses the same bytes in several roles: as a descriptor, as two versions, as a public key, as a
// message to sign and as a signature file. Each role is tried whether or not the one before it was
// refused.
int UpdateDescriptor(const std::uint8_t* data, std::size_t size) {
    const char* const name = "descriptor";
    const QByteArray text = bytesOf(data, size);
    try {
        // The namespace is needed because this function has the same name as the type and hides it
        // here.
        const tarnwick::UpdateDescriptor d = parseUpdateDescriptor(text);
        require(parseVersion(d.version).has_value() && !d.file.isEmpty() && d.sha256.size() == 32 && d.size > 0 &&
                    d.size <= kMaxUpdateFileBytes,
                name, QStringLiteral("a descriptor was accepted with a bad value"));
    } catch (const std::runtime_error&) {
        // refused
    }

    // The first line is one version and everything after it the other. Without a line feed the
    // second is parsed from an empty text. The comparison runs only when both parse.
    const qsizetype lineEnd = text.indexOf('\n');
    const auto a = parseVersion(QString::fromUtf8(text.left(lineEnd < 0 ? text.size() : lineEnd)));
    const auto b = parseVersion(QString::fromUtf8(lineEnd < 0 ? QByteArray() : text.mid(lineEnd + 1)));
    if (a && b)
        require(compareVersions(*a, *b) == -compareVersions(*b, *a) && compareVersions(*a, *a) == 0, name,
                QStringLiteral("version comparison is not antisymmetric"));

    try {
        require(decodeEd25519PublicKey(QString::fromUtf8(text)).size() == 32, name,
                QStringLiteral("a public key that is not 32 bytes"));
    } catch (const std::runtime_error&) {
    }

    // Made once per process, on the first input.
    static const SigningKey signer;
    const QByteArray signature = signer.sign(text);
    require(verifyEd25519(signer.publicRaw, text, signature), name, QStringLiteral("a good signature refused"));
    // Adds a single line feed at the end, a change that is easy to overlook in a text file, to
    // show that the signature covers the exact bytes.
    require(!verifyEd25519(signer.publicRaw, text + '\n', signature), name,
            QStringLiteral("a signature verified for a changed descriptor"));
    QByteArray flipped = signature;
    // Flips one bit chosen by the input's length: 70 bytes flip bit 6 of byte 6. The remainder by
    // 64 keeps the index inside the signature, and the XOR makes sure that the byte really
    // changes.
    flipped[qsizetype(size % 64)] = char(flipped[qsizetype(size % 64)] ^ (1 << (size % 8)));
    require(!verifyEd25519(signer.publicRaw, text, flipped), name, QStringLiteral("a changed signature verified"));

    // The input as a signature file: Base64 text that nobody signed with the key.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The result is false when the text holds anything that is not Base64, and then there is no
    // signature to try.
    if (decoded)
        require(!verifyEd25519(signer.publicRaw, QByteArrayLiteral("[update]\nversion=9\n"), decoded.decoded), name,
                QStringLiteral("a made-up signature verified"));
    // Key, signature and message of any length, taken from the input: must not crash.
    verifyEd25519(text.left(32), text.mid(96), text.mid(32, 64));
    return 0;
}

// ---- ini file and account cipher ----

int IniCipher(const std::uint8_t* data, std::size_t size) {
    const char* const name = "ini";
    const CodePage& codePage = centerCodePage();
    // Any bytes are accepted as an ini file; the decoded text also supplies the password and the
    // raw value tried further down.
    const QString text = codePage.decode(bytesOf(data, size));
    IniFile ini = IniFile::fromText(text);
    const QString id = ini.value(QStringLiteral("USER"), QStringLiteral("ID"));
    const QString pw = ini.value(QStringLiteral("USER"), QStringLiteral("PW"));
    require(id == id.trimmed() && pw == pw.trimmed(), name, QStringLiteral("ini values keep blanks"));

    // The two keys are 10 and 16 characters long, and whether the input's length is even or odd
    // picks one, so both are exercised.
    static const AccountCipher ciphers[] = {AccountCipher(QStringLiteral("tarnwick10")),
                                            AccountCipher(QStringLiteral("sixteen-letters!"))};
    const AccountCipher& cipher = ciphers[size % 2];
    for (const QString& stored : {id, pw}) {
        try {
            // The value comes straight from the input, so being refused with a runtime_error is
            // fine; the result is not used.
            cipher.decipher(stored);
        } catch (const std::runtime_error&) {
            // not a remembered value
        }
    }

    // What the sign-in writes must read back as it was, through the file and the cipher.
    const QString plainId = id.left(64);
    // Taken from the raw text and not from an ini value, so it may hold line breaks, control
    // characters and blanks at either end.
    const QString plainPw = text.left(24);
    QStringList written;
    for (const QString& plain : {plainId, plainPw}) {
        const QString enciphered = cipher.encipher(plain);
        // Characters that the code page cannot carry are lost on the way, so an exact return is
        // asked only of text that survives encoding and decoding. Enciphering itself must work for
        // both values either way.
        if (codePage.decode(codePage.encode(plain)) == plain)
            require(cipher.decipher(enciphered) == plain, name,
                    QStringLiteral("a remembered value did not decipher back: ") + shown(plain));
        // The loop's order matters: entry 0 is the ID and entry 1 the password in the checks
        // below.
        written << enciphered;
    }
    // These calls stand outside any try, so an enciphered value that setValue refuses ends the
    // run: the cipher's output must always fit on an ini line.
    ini.setValue(QStringLiteral("USER"), QStringLiteral("ID"), written[0]);
    ini.setValue(QStringLiteral("USER"), QStringLiteral("PW"), written[1]);
    const IniFile reread = IniFile::fromText(codePage.decode(codePage.encode(ini.text())));
    require(reread.value(QStringLiteral("USER"), QStringLiteral("ID")) == written[0] &&
                reread.value(QStringLiteral("USER"), QStringLiteral("PW")) == written[1],
            name, QStringLiteral("the written account did not read back from ") + shown(text));

    try {
        ini.setValue(QStringLiteral("USER"), QStringLiteral("ID"), text.left(40));
    } catch (const std::invalid_argument&) {
        // A refusal is accepted only for a line break within the 40 characters that were passed,
        // not for one later in the text.
        require(text.left(40).contains(u'\r') || text.left(40).contains(u'\n'), name,
                QStringLiteral("a value without a line break was refused"));
    }
    return 0;
}

// ---- map page statements ----

namespace {

// U+FEFF is listed by itself because its Unicode category is a format character, not a space
// separator.
bool isScriptWhiteSpace(QChar c) {
    return c == u'\t' || c == u'\v' || c == u'\f' || c == u' ' || c == QChar(0xA0) || c == QChar(0xFEFF) ||
           c.category() == QChar::Separator_Space;
}

// U+2028 and U+2029 are line and paragraph separators in Unicode, so the space category tested
// above does not take them in.
bool isLineTerminator(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// Gives -1 for anything that is not a hex digit; callers test for that before adding the value up.
int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// The arguments are held decoded, without quotes or escapes, so they can be compared directly with
// the values the statement was built from.
struct ParsedCall {
    QString function;
    QStringList args;
};

// Reads a statement as a script engine would if it is one call of a plain identifier with string
// literal arguments (either quote, every escape of the language, blanks and line breaks between
// tokens); nullopt for anything else. Legacy octal escapes and unescaped line separators, which
// not every engine accepts, count as anything else.
std::optional<ParsedCall> parseCallStatement(const QString& s) {
    // One index moves forward through the text, and each step either consumes what it expects or
    // gives up with nullopt.
    qsizetype i = 0;
    const qsizetype n = s.size();
    const auto skipBlanks = [&] {
        while (i < n && (isScriptWhiteSpace(s.at(i)) || isLineTerminator(s.at(i))))
            ++i;
    };
    const auto identStart = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
    };
    ParsedCall call;
    skipBlanks();
    if (i >= n || !identStart(s.at(i)))
        return std::nullopt;
    // Reserved words are not turned away here; ScriptStatement has isPlainIdentifier for that.
    while (i < n && (identStart(s.at(i)) || (s.at(i) >= u'0' && s.at(i) <= u'9')))
        call.function += s.at(i++);
    skipBlanks();
    if (i >= n || s.at(i) != u'(')
        return std::nullopt;
    ++i;
    skipBlanks();
    bool closed = false;
    // Handles an empty argument list. Once in the loop a literal is required, so a trailing comma
    // as in f('a',) is refused.
    if (i < n && s.at(i) == u')') {
        ++i;
        closed = true;
    }
    while (!closed) {
        if (i >= n || (s.at(i) != u'\'' && s.at(i) != u'"'))
            return std::nullopt;
        // Only the quote that opened the literal can close it; the other kind is ordinary text
        // inside.
        const QChar quote = s.at(i++);
        QString value;
        for (;;) {
            if (i >= n)
                return std::nullopt;
            const QChar c = s.at(i++);
            if (c == quote)
                break;
            if (isLineTerminator(c))
                return std::nullopt;
            if (c != u'\\') {
                value += c;
                continue;
            }
            if (i >= n)
                return std::nullopt;
            const QChar e = s.at(i++);
            switch (e.unicode()) {
            case u'b':
                value += u'\b';
                break;
            case u'f':
                value += u'\f';
                break;
            case u'n':
                value += u'\n';
                break;
            case u'r':
                value += u'\r';
                break;
            case u't':
                value += u'\t';
                break;
            case u'v':
                value += u'\v';
                break;
            case u'\r':
                // An escaped CR followed by LF is one line break, so both are consumed and neither
                // adds to the value.
                if (i < n && s.at(i) == u'\n')
                    ++i;
                break; // line continuation
            case u'\n':
            case 0x2028:
            case 0x2029:
                break;
            case u'x':
            case u'u': {
                if (e == u'u' && i < n && s.at(i) == u'{') {
                    ++i;
                    uint code = 0;
                    int digits = 0;
                    while (i < n && s.at(i) != u'}') {
                        const int h = hexValue(s.at(i++));
                        // The limit is tested after each digit, so the sum cannot overflow: at
                        // most 0x10FFFF * 16 + 15, which fits in 32 bits. Leading zeros may be as
                        // many as they like.
                        if (h < 0 || (code = code * 16 + uint(h)) > 0x10FFFF)
                            return std::nullopt;
                        ++digits;
                    }
                    // Refuses a missing closing brace as well as empty braces.
                    if (i >= n || digits == 0)
                        return std::nullopt;
                    ++i;
                    const char32_t cp = code;
                    // A code point above 0xFFFF becomes two UTF-16 units here.
                    value += QString::fromUcs4(&cp, 1);
                    break;
                }
                const int digits = e == u'x' ? 2 : 4;
                uint code = 0;
                for (int d = 0; d < digits; ++d) {
                    const int h = i < n ? hexValue(s.at(i)) : -1;
                    if (h < 0)
                        return std::nullopt;
                    code = code * 16 + uint(h);
                    ++i;
                }
                value += QChar(char16_t(code));
                break;
            }
            default:
                // \0 is a null character only when no digit follows; \01 and \7 are refused as
                // octal. Any other character stands for itself, so \' gives a quote and \/ a
                // slash.
                if (e == u'0' && !(i < n && s.at(i) >= u'0' && s.at(i) <= u'9')) {
                    value += QChar(u'\0');
                    break;
                }
                if (e >= u'0' && e <= u'9')
                    return std::nullopt;
                value += e;
            }
        }
        call.args << value;
        skipBlanks();
        if (i < n && s.at(i) == u',') {
            ++i;
            skipBlanks();
            continue;
        }
        if (i < n && s.at(i) == u')') {
            ++i;
            closed = true;
        } else {
            return std::nullopt;
        }
    }
    skipBlanks();
    // Stricter than a script engine, which could do without the semicolon. Only blanks may follow
    // it, so a second statement hidden behind the first is never taken for a plain call.
    if (i >= n || s.at(i) != u';')
        return std::nullopt;
    ++i;
    skipBlanks();
    if (i != n)
        return std::nullopt;
    return call;
}

bool isReservedWord(const QString& word) {
    // Includes words that are reserved only in strict mode or in modules, such as let, static and
    // await. The comparison is case-sensitive, so "New" is not reserved.
    static const QStringList reserved = {
        "await",     "break",  "case",     "catch",  "class",      "const",   "continue",  "debugger",
        "default",   "delete", "do",       "else",   "enum",       "export",  "extends",   "false",
        "finally",   "for",    "function", "if",     "implements", "import",  "in",        "instanceof",
        "interface", "let",    "new",      "null",   "package",    "private", "protected", "public",
        "return",    "static", "super",    "switch", "this",       "throw",   "true",      "try",
        "typeof",    "var",    "void",     "while",  "with",       "yield"};
    return reserved.contains(word);
}

// States which names BuildScriptStatement should take: "a1" and "$x" pass, while "1a", "new" and
// the empty name do not. Letters outside ASCII are refused as well.
bool isPlainIdentifier(const QString& name) {
    if (name.isEmpty() || isReservedWord(name))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
        if (!letter && !(i > 0 && c >= u'0' && c <= u'9'))
            return false;
    }
    return true;
}

// A JSON string with every code unit outside printable ASCII as \uXXXX, lone surrogates included.
QByteArray jsonString(const QString& text) {
    QByteArray out = "\"";
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'"' && c != u'\\')
            out += char(c.unicode());
        else
            out += QByteArray("\\u") + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    return out + '"';
}

// TARNWICK_FUZZ_STATEMENTS names a file that collects every statement built, one JSON object a line,
// for fuzz/check-statement.js to run through a real script engine.
FILE* statementLog() {
    // The variable is read once per process. When it is unset or empty, or the file does not open,
    // the pointer is null and nothing is logged. Append mode keeps what earlier runs wrote.
    static FILE* const file = [] {
        const QByteArray path = qgetenv("TARNWICK_FUZZ_STATEMENTS");
        return path.isEmpty() ? nullptr : std::fopen(path.constData(), "a");
    }();
    return file;
}

// Reads a double-quoted literal back as a script engine would, for the escapes AppendScriptString
// writes; nullopt when it holds anything a literal may not hold raw.
std::optional<QString> readDoubleQuoted(const QString& literal) {
    if (literal.size() < 2 || literal.front() != u'"' || literal.back() != u'"')
        return std::nullopt;
    QString out;
    for (qsizetype i = 1; i + 1 < literal.size(); ++i) {
        const char16_t c = literal.at(i).unicode();
        // A raw quote at this point means that the literal would have ended early and the rest of
        // the value would run as script.
        if (c == u'"' || c < 0x20 || c == 0x2028 || c == 0x2029)
            return std::nullopt;
        // A raw "</" could close the script element when the literal stands inside an HTML page.
        // The escaped form <\/ does not get here, as its slash is consumed by the switch below.
        if (c == u'/' && i > 1 && literal.at(i - 1) == u'<')
            return std::nullopt;
        if (c != u'\\') {
            out += QChar(c);
            continue;
        }
        // Steps on to the escaped character and refuses a backslash whose next character is the
        // closing quote: in "a\" that quote would be escaped and the literal left open.
        if (++i + 1 >= literal.size())
            return std::nullopt;
        switch (literal.at(i).unicode()) {
        case u'"':
            out += u'"';
            break;
        case u'\\':
            out += u'\\';
            break;
        case u'/':
            out += u'/';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'n':
            out += u'\n';
            break;
        case u't':
            out += u'\t';
            break;
        case u'u': {
            if (i + 5 >= literal.size())
                return std::nullopt;
            bool ok = false;
            const uint code = literal.mid(i + 1, 4).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += QChar(char16_t(code));
            // Leaves i on the last digit; the loop's own step moves past it.
            i += 4;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

int ScriptStatement(const std::uint8_t* data, std::size_t size) {
    const char* const name = "script";
    // The input as UTF-16 code units, lone surrogates and all; U+FFFF separates the function name
    // and the arguments. No name stands for one the station uses.
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    // The low byte comes first, so the bytes 41 00 make an 'A'. An odd byte at the end is dropped,
    // in step with the size / 2 above.
    for (std::size_t k = 0; k + 1 < size; k += 2)
        units[qsizetype(k / 2)] = QChar(char16_t(data[k] | (data[k + 1] << 8)));
    // Splitting yields at least one part even for an empty input, so there is always a first one
    // to take as the function name.
    QStringList parts = units.split(QChar(0xFFFF));
    QString function = parts.takeFirst();
    if (function.isEmpty())
        function = QStringLiteral("setMarkerMan");

    // The double-quoted form, as the page's call lists carry the values.
    for (const QString& part : parts) {
        QString literal;
        AppendScriptString(literal, part, ScriptQuote::Double);
        require(readDoubleQuoted(literal) == part, name,
                QStringLiteral("double-quoted literal does not read back: ") + shown(literal));
    }

    QString statement;
    try {
        statement = BuildScriptStatement(function, parts);
    } catch (const std::invalid_argument&) {
        // Together with the check after the catch this tests the name rule in both directions: a
        // plain name must be taken and any other refused.
        require(!isPlainIdentifier(function), name, QStringLiteral("refused the name ") + shown(function));
        return 0;
    }
    require(isPlainIdentifier(function), name, QStringLiteral("took the name ") + shown(function));
    require(IsPlainCallStatement(statement), name, QStringLiteral("not a plain call: ") + shown(statement));
    require(!statement.contains(QLatin1String("</")), name, QStringLiteral("\"</\" in ") + shown(statement));
    // The independent parser must get back the same name and arguments, so no value can break out
    // of its quotes or change on the way.
    const std::optional<ParsedCall> call = parseCallStatement(statement);
    require(call && call->function == function && call->args == parts, name,
            QStringLiteral("does not parse back to its values: ") + shown(statement));
    // Reached only by statements that passed every check above. Each line is flushed at once,
    // since a later abort could lose what is still buffered.
    if (FILE* log = statementLog()) {
        QByteArray line =
            "{\"function\":" + jsonString(function) + ",\"statement\":" + jsonString(statement) + ",\"args\":[";
        for (qsizetype k = 0; k < parts.size(); ++k)
            line += (k ? "," : "") + jsonString(parts[k]);
        line += "]}\n";
        std::fwrite(line.constData(), 1, std::size_t(line.size()), log);
        std::fflush(log);
    }
    return 0;
}

// The span points to a static array and stays valid for the whole run. The names repeat the ones
// the targets give to require, so a failure report leads back to its entry here; change both
// together.
std::span<const Target> allTargets() {
    static const Target targets[] = {
        {"link", LinkLines},
        {"func", TextHelpers},
        {"signin", SignInAnswer},
        {"settings", SettingsFile},
        {"descriptor", UpdateDescriptor},
        {"ini", IniCipher},
        {"script", ScriptStatement},
    };
    return targets;
}

} // namespace tarnwick::fuzz
