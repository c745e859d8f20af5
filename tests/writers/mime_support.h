// Helpers for the writer tests: Debian's own Python (whose quopri, base64 and
// email modules check what the writers make), and small file helpers.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "platform/bytes.h"
#include "test_support.h"

namespace qt::test {

inline constexpr const char* kSystemPython = "/usr/bin/python3";

inline bool HavePython() { return RunCommand(std::string("test -x ") + kSystemPython) == 0; }

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a Python script (written to a file of its own) with the arguments;
// returns its exit status, its output (stderr too) in *out.
inline int RunPython(const std::string& script, const std::string& args, std::string* out) {
    const std::string path = TempDir() + "/script.py";
    WriteFile(path, script);
    return RunCommand(std::string(kSystemPython) + " '" + path + "' " + args, out);
}

}  // namespace qt::test
