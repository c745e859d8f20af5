// Helpers of the vCard, iCalendar and body-text tests: item fields made by
// hand, the process time zone, a log recorder, and the independent parsers
// (python3-vobject, python3-icalendar) run with the system's own Python.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "items/field_rules.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "platform/text.h"
#include "full_folder.h"
#include "test_support.h"

namespace qt::test {

// A text field as an item of either layout holds it: UTF-16LE in Unicode
// files, the ANSI code page in ANSI files; two zero bytes after it.
inline FieldBuffer TextField(const std::u16string& text, bool ansi) {
    if (!ansi) return Utf16Field(text);
    const std::string s = Utf16ToCodePage(text, AnsiCodePage());
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    b.push_back(0);
    return b;
}

// A time field: the 8 FILETIME bytes and two zero bytes.
inline FieldBuffer TimeField(std::uint64_t fileTime) {
    Bytes b;
    AppendLe(b, fileTime, 8);
    b.push_back(0);
    b.push_back(0);
    return b;
}

// FILETIME of a UTC calendar time.
inline std::uint64_t FileTimeUtc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return UnixToFileTime(static_cast<std::int64_t>(timegm(&tm)));
}

// Sets the process time zone for the life of the object.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* tz = std::getenv("TZ")) m_old = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> m_old;
};

// Keeps the log lines a reader writes.
class LogRecorder : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
    void Log(const std::u16string& line) override { lines.push_back(Utf16ToUtf8(line)); }
    std::vector<std::string> lines;
};

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// What a parser made of one file: property key to the values (parts) of
// each occurrence, in file order; `error` when it did not parse.
struct Parsed {
    std::multimap<std::string, std::vector<std::string>> props;
    std::string error;
    // The parts of the only occurrence of key (empty when there is none or
    // more than one).
    std::vector<std::string> One(const std::string& key) const {
        return props.count(key) == 1 ? props.find(key)->second : std::vector<std::string>{};
    }
    std::vector<std::vector<std::string>> All(const std::string& key) const {
        std::vector<std::vector<std::string>> out;
        auto [b, e] = props.equal_range(key);
        for (auto it = b; it != e; ++it) out.push_back(it->second);
        return out;
    }
};

// vobject reads each card: every physical line must be ASCII or carry the
// CHARSET it is written in. Keys are the property name and its TYPE and
// other parameters ("TEL;work,fax", "ADR;home", "URL;WORK"); N, ADR and ORG
// give their components, PHOTO its decoded bytes.
inline constexpr const char* kVcardScript = R"PY(
import sys, vobject
def hx(v):
    if isinstance(v, bytes): return v.hex()
    if isinstance(v, list): v = ','.join(v)
    return v.encode('utf-8').hex()
def decode(raw):
    out = []
    for line in raw.split(b'\r\n'):
        try:
            out.append(line.decode('ascii'))
            continue
        except UnicodeDecodeError:
            pass
        head = line.split(b':', 1)[0].decode('ascii')
        cs = [p.split('=', 1)[1] for p in head.split(';') if p.upper().startswith('CHARSET=')]
        if not cs: raise ValueError('8-bit line without CHARSET: %r' % line)
        out.append(line.decode(cs[0]))
    return '\r\n'.join(out)
for path in open(sys.argv[1], encoding='utf-8').read().split('\n'):
    if not path: continue
    print('FILE')
    try:
        card = vobject.readOne(decode(open(path, 'rb').read()), allowQP=True)
        for ch in card.getChildren():
            types = list(ch.params.get('TYPE', [])) + list(ch.singletonparams)
            key = ch.name + (';' + ','.join(types) if types else '')
            v = ch.value
            if ch.name == 'N': parts = [v.family, v.given, v.additional, v.prefix, v.suffix]
            elif ch.name == 'ADR': parts = [v.box, v.extended, v.street, v.city, v.region, v.code, v.country]
            elif ch.name == 'ORG': parts = v
            else: parts = [v]
            print(key + '\t' + '\t'.join(hx(p) for p in parts))
    except Exception as e:
        print('ERROR\t' + hx(repr(e)))
)PY";

// icalendar reads each calendar (decoded with the given codec): the
// calendar's own properties as "VCALENDAR.NAME", the event's as "NAME", the
// alarm's as "VALARM.NAME"; times as seconds since 1970 (UTC) followed by
// "utc" or the zone they carry, durations as seconds, parameters as
// "NAME;PARAM"; "COMPONENTS" lists the component names in order.
inline constexpr const char* kIcalScript = R"PY(
import sys, icalendar, datetime
def hx(v): return str(v).encode('utf-8').hex()
def emit(prefix, comp):
    for key, v in comp.items():
        k = prefix + key
        if isinstance(v, list): vals = v
        else: vals = [v]
        for one in vals:
            if hasattr(one, 'dt'):
                d = one.dt
                if isinstance(d, datetime.timedelta):
                    print(k + '\t' + hx(int(d.total_seconds())))
                else:
                    zone = 'utc' if d.tzinfo is not None and d.utcoffset() == datetime.timedelta(0) else str(d.tzinfo)
                    print(k + '\t' + hx(int(d.timestamp())) + '\t' + hx(zone))
            elif isinstance(one, icalendar.prop.vCategory):
                print(k + '\t' + hx(','.join(str(c) for c in one.cats)))
            else:
                print(k + '\t' + hx(one))
            for pk, pv in getattr(one, 'params', {}).items():
                print(k + ';' + pk + '\t' + hx(pv))
for line in open(sys.argv[1], encoding='utf-8').read().split('\n'):
    if not line: continue
    path, codec = line.split('\t')
    print('FILE')
    try:
        cal = icalendar.Calendar.from_ical(open(path, 'rb').read().decode(codec))
        print('COMPONENTS\t' + hx(','.join(c.name for c in cal.walk())))
        emit('VCALENDAR.', cal)
        for c in cal.walk('VEVENT'): emit('', c)
        for c in cal.walk('VALARM'): emit('VALARM.', c)
    except Exception as e:
        print('ERROR\t' + hx(repr(e)))
)PY";

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs a parser script over a list of lines (one per file) and returns one
// Parsed per file, in order.
inline std::vector<Parsed> RunParser(const char* script, const std::vector<std::string>& listLines) {
    const std::string dir = TempDir();
    {
        std::ofstream(dir + "/parse.py") << script;
        std::ofstream list(dir + "/files.txt");
        for (const std::string& l : listLines) list << l << "\n";
    }
    std::string out;
    const int status = RunCommand("/usr/bin/python3 " + dir + "/parse.py " + dir + "/files.txt", &out);
    std::vector<Parsed> result;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "FILE") {
            result.emplace_back();
            continue;
        }
        std::vector<std::string> cols(1);
        for (char c : line) {
            if (c == '\t')
                cols.emplace_back();
            else
                cols.back() += c;
        }
        if (result.empty()) {
            result.emplace_back().error = "unexpected parser output: " + line;
            continue;
        }
        if (cols[0] == "ERROR") {
            result.back().error = Unhex(cols.size() > 1 ? cols[1] : "");
            continue;
        }
        std::vector<std::string> parts;
        for (std::size_t i = 1; i < cols.size(); ++i) parts.push_back(Unhex(cols[i]));
        result.back().props.emplace(cols[0], parts);
    }
    if (status != 0 || result.size() != listLines.size()) {
        result.assign(listLines.size(), Parsed{});
        for (Parsed& p : result) p.error = "parser failed: " + out.substr(0, 2000);
    }
    return result;
}

inline std::vector<Parsed> ParseVcards(const std::vector<std::string>& paths) {
    return RunParser(kVcardScript, paths);
}
// Each calendar with the Python codec its text is in ("utf-8", "cp1252").
inline std::vector<Parsed> ParseCalendars(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> lines;
    for (const auto& [path, codec] : files) lines.push_back(path + "\t" + codec);
    return RunParser(kIcalScript, lines);
}

}  // namespace qt::test
