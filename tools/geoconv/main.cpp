// tarnwick-geoconv SRC DST [X Y]
// Converts points between coordinate systems with TGeoConv. SRC and DST are ELLIPSOID:SYSTEM. With X and Y it
// converts that point; without them it reads one "X Y" pair per line of standard input and writes one line per
// input line (an empty line where the input line was blank or failed). Failures go to standard error with the
// line number; the exit status is then 2, and the other lines are still converted.
#include "geo/geoconv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int kExitFailure = 2;

// The names listed here repeat the lookup tables in parseSystem by hand, so a system added there
// has to be added to this text too.
const char* const kUsage =
    "usage: tarnwick-geoconv SRC DST [X Y]\n"
    "  SRC, DST  ELLIPSOID:SYSTEM, ELLIPSOID one of bessel, wgs84;\n"
    "            SYSTEM one of geographic, tmwest, tmmid, tmeast, katec, utm52, utm51\n"
    "  X Y       the point to convert; without them, one \"X Y\" pair per line of standard input\n"
    "geographic X/Y are longitude/latitude in decimal degrees, other systems easting/northing in metres.\n"
    "Each input line gives one output line; a blank or failed line gives an empty one and a message on\n"
    "standard error, and the exit status is then 2.\n";

// A coordinate system as the command line names it: an ellipsoid and a projection on it.
struct CoordinateSystemChoice {
    GeoEllips ellips;
    GeoSystem system;
};

// Splits text at its first colon and looks both halves up by exact, case-sensitive match.
// "wgs84:utm52" sets both fields and returns true. With "wgs84:foo" the result is false although
// out.ellips has already been written, so out is usable only after true.
bool parseSystem(std::string_view text, CoordinateSystemChoice& out) {
    static constexpr struct {
        std::string_view name;
        GeoEllips value;
    } ellipses[] = {{"bessel", GEO_BESSEL1984}, {"wgs84", GEO_WGS84}};
    static constexpr struct {
        std::string_view name;
        GeoSystem value;
    } systems[] = {{"geographic", GEO_GEOGRAPHIC}, {"tmwest", GEO_TMWEST}, {"tmmid", GEO_TMMID}, {"tmeast", GEO_TMEAST},
                   {"katec", GEO_KATEC},           {"utm52", GEO_UTM52},   {"utm51", GEO_UTM51}};
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view e = text.substr(0, colon), s = text.substr(colon + 1);
    bool foundE = false, foundS = false;
    for (const auto& x : ellipses)
        if (x.name == e) {
            out.ellips = x.value;
            foundE = true;
        }
    for (const auto& x : systems)
        if (x.name == s) {
            out.system = x.value;
            foundS = true;
        }
    return foundE && foundS;
}

// Newline is left out because convertStream has already split on it. Carriage return counts as
// blank, which lets lines ending in CR LF parse like those ending in LF.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one finite number from the front of text, after any blanks; advances text past it.
bool takeNumber(std::string_view& text, double& value) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    // std::from_chars rejects a leading plus, so it is skipped by hand. A second sign has to be
    // refused here, otherwise "+-5" would be read as -5.
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            return false;
    }
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars also accepts "inf" and "nan", hence the separate finiteness test. An out-of-range
    // number such as 1e999 comes back as an error in ec.
    if (ec != std::errc() || !std::isfinite(value))
        return false;
    // The number must end at a blank or at the end of the text ("12abc" is not a number).
    if (end != last && !isBlank(*end))
        return false;
    // text moves only on success, and it stops at the blank after the number, which the next
    // takeNumber call skips.
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool onlyBlanks(std::string_view text) {
    for (char c : text)
        if (!isBlank(c))
            return false;
    return true;
}

// Collects output in memory and hands it to stdout in blocks of about 64 KiB. It can't be copied,
// since two copies would each write the same pending text.
class Output {
public:
    // The extra 128 bytes leave room for the text that carries the buffer past kSize, so ordinary
    // lines don't force a reallocation.
    Output() { m_buf.reserve(kSize + 128); }
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void append(std::string_view s) {
        m_buf.append(s);
        if (m_buf.size() >= kSize)
            flush();
    }
    // Leaves the size check to append, which callers use for the separator and the newline that
    // follow. The largest double in fixed notation takes 309 digits, so with sign, point and 9
    // decimals it needs 320 characters and fits in tmp.
    void number(double v, int decimals) {
        char tmp[400];
        const auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, decimals);
        m_buf.append(tmp, r.ec == std::errc() ? r.ptr : tmp);
    }
    // Passes the text to stdio only, which may still hold it. A failed fwrite isn't reported here
    // but leaves the error flag on stdout set.
    void flush() {
        if (!m_buf.empty())
            std::fwrite(m_buf.data(), 1, m_buf.size(), stdout);
        m_buf.clear();
    }

private:
    static constexpr std::size_t kSize = 1 << 16;
    std::string m_buf;
};

class Converter {
public:
    // The decimals follow the destination's unit. 9 decimals of a degree are about 0.1 mm on the
    // ground, the same step as 4 decimals of a metre.
    Converter(const CoordinateSystemChoice& src, const CoordinateSystemChoice& dst)
        : m_conv(src.ellips, src.system, dst.ellips, dst.system), m_decimals(dst.system == GEO_GEOGRAPHIC ? 9 : 4) {}

    // Converts "X Y" into out; on failure returns false with the reason in error.
    bool convertLine(std::string_view line, Output& out, std::string& error) const {
        double x, y;
        std::string_view rest = line;
        if (!takeNumber(rest, x) || !takeNumber(rest, y) || !onlyBlanks(rest)) {
            error = "expected two numbers \"X Y\"";
            return false;
        }
        double ox, oy;
        try {
            m_conv.Conv(x, y, ox, oy);
        } catch (const std::exception& e) {
            error = std::string("conversion failed: ") + e.what();
            return false;
        }
        // Both results are checked before either is written, so a failed line leaves nothing in
        // out and its output line stays empty.
        if (!std::isfinite(ox) || !std::isfinite(oy)) {
            error = "conversion gave no finite result";
            return false;
        }
        out.number(ox, m_decimals);
        out.append(" ");
        out.number(oy, m_decimals);
        return true;
    }

private:
    TGeoConv m_conv;
    int m_decimals;
};

// Makes input fit for a one-line message: it keeps at most 200 bytes, drops trailing carriage
// returns and turns other control characters into '?'. The cast to unsigned char keeps bytes from
// 0x80 up, as in UTF-8 text, from comparing as negative and being replaced.
std::string printable(std::string_view line) {
    constexpr std::size_t kMax = 200;
    std::string s(line.substr(0, kMax));
    while (!s.empty() && s.back() == '\r')
        s.pop_back();
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    if (line.size() > kMax)
        s += "...";
    return s;
}

int convertStream(const Converter& conv) {
    Output out;
    std::vector<char> buf(1 << 16);
    // Holds the start of a line whose end hasn't been read yet. If one block ends in "3" and the
    // next begins with " 4\n", the two are joined and handled as "3 4".
    std::string carry;
    std::string error;
    long long lineNo = 0;
    bool failed = false;

    // Runs once per input line. The newline is appended whether the line was converted, blank or
    // failed, which keeps output lines matched to input lines.
    auto handle = [&](std::string_view line) {
        ++lineNo;
        if (!onlyBlanks(line) && !conv.convertLine(line, out, error)) {
            out.flush();
            std::fprintf(stderr, "tarnwick-geoconv: line %lld \"%s\": %s\n", lineNo, printable(line).c_str(),
                         error.c_str());
            failed = true;
        }
        out.append("\n");
    };

    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0) {
        std::string_view chunk(buf.data(), n);
        std::size_t nl;
        while ((nl = chunk.find('\n')) != std::string_view::npos) {
            if (carry.empty()) {
                handle(chunk.substr(0, nl));
            } else {
                carry.append(chunk.substr(0, nl));
                handle(carry);
                carry.clear();
            }
            chunk.remove_prefix(nl + 1);
        }
        carry.append(chunk);
    }
    if (std::ferror(stdin)) {
        out.flush();
        std::fprintf(stderr, "tarnwick-geoconv: reading standard input failed: %s\n", std::strerror(errno));
        failed = true;
    }
    // A last line without a newline is still in carry here. Input that ends in a newline leaves
    // carry empty and so gives no extra output line.
    if (!carry.empty())
        handle(carry);
    out.flush();
    // Write errors may surface only when stdio empties its buffer, so fflush comes first. ferror
    // also catches failures from earlier blocks, which Output::flush doesn't return.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tarnwick-geoconv: writing standard output failed\n");
        failed = true;
    }
    return failed ? kExitFailure : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fputs(kUsage, stderr);
        return kExitFailure;
    }
    CoordinateSystemChoice src{}, dst{};
    for (int i = 1; i <= 2; ++i) {
        if (!parseSystem(argv[i], i == 1 ? src : dst)) {
            std::fprintf(stderr, "tarnwick-geoconv: unknown %s system \"%s\"\n%s", i == 1 ? "source" : "destination",
                         printable(argv[i]).c_str(), kUsage);
            return kExitFailure;
        }
    }
    const Converter conv(src, dst);
    if (argc == 3)
        return convertStream(conv);

    // Joining the two arguments gives them the same parsing and checks as a line of standard
    // input.
    const std::string line = std::string(argv[3]) + " " + argv[4];
    Output out;
    std::string error;
    if (!conv.convertLine(line, out, error)) {
        std::fprintf(stderr, "tarnwick-geoconv: point \"%s\": %s\n", printable(line).c_str(), error.c_str());
        return kExitFailure;
    }
    out.append("\n");
    // Must come before the fflush below, because the destructor of out would run only after the
    // exit status had been worked out.
    out.flush();
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}
