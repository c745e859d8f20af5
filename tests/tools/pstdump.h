// Shared parts of the pstdump tool: options, opening a file, and the table of
// subcommands. A subcommand in its own file (tests/tools/pstdump_*.cpp)
// registers itself with a static Registration.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt::pstdump {

struct Options {
    std::string command, file;
    std::vector<std::string> args;  // the arguments that are not options
    int layout = -1;                // 0 ANSI, 1 Unicode, -1 detect
    int encoding = -1;              // 0..3, -1 detect
    int mode = 1;                   // 1 Standard, 2 Advanced, 3 Deep (--mode)
    bool align = false;             // --align: handle alignment errors
    std::string temp;               // --temp DIR: the temporary folder (empty: the user's own)
};

// Fills layout and encoding the way the file-settings dialog detects them
// (where the options do not give them). False when they cannot be detected;
// *inUse then tells whether another process holds the file.
bool DetectSettings(Options& o, bool* inUse = nullptr);
// Says on stderr why detection failed: the file is in use, or its layout
// cannot be detected.
void ReportDetectFailure(const std::string& file, bool inUse);

using Command = std::function<int(const Options&)>;
std::map<std::string, Command>& Commands();
struct Registration {
    Registration(const std::string& name, Command c) { Commands()[name] = std::move(c); }
};

// Prints reader messages on stderr.
class StderrTarget : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override;
    void ShowMessage(const std::u16string& text) override;
};

// A reader with the header read and the node index (and, when asked, the
// block index) built; layout and encoding detected unless given.
std::unique_ptr<PstClass> OpenIndexed(const Options& o, StderrTarget& target, bool blocks);

inline std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

// True once Ctrl-C (or SIGTERM, SIGHUP) has asked the dump to stop.
bool Interrupted();

// For the tests of the signals: when $PSTDUMP_PAUSE_IN names where ("scan",
// "list" or "save"), the first call from there says "pstdump: paused in the
// WHERE" on stderr and waits for a signal that stops the dump, or SIGCONT,
// which lets it go on (for the tests' hang bound at most, test::kHangBound,
// so that a test that died leaves no dump behind).
void PauseForSignal(const char* where);

// Says on stderr that the scan or listing (what) was stopped by a signal and
// returns the exit status of a stopped run, 1.
int StoppedRun(const char* what);

}  // namespace qt::pstdump
