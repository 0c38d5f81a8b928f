// uirgen: checks panel files and writes what a program needs of them.
//
//   uirgen header <file.uir> <file.h>
//       writes the header of panel, page, control and menu constants
//   uirgen embed <out.cpp> [--panel <name> <file.uir>]... [--image <name> <file.png>]...
//       writes a source file that embeds the files and registers them by name at start-up
//
// A malformed panel file fails with a message naming the file, panel and control.
#include "platform/userint/panelfile.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Binary mode keeps every byte as stored, so the size that Embed later records matches the file.
// An empty file is read successfully as an empty string; out is left untouched when the file
// cannot be opened.
bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "uirgen: cannot read " << path << "\n";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A stream that failed to open ignores the insertion and stays failed, so this one test also
    // covers a path that cannot be opened.
    if (!out) {
        std::cerr << "uirgen: cannot write " << path << "\n";
        return false;
    }
    return true;
}

// Only '/' separates: "ui/main.uir" gives "main.uir", and a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name is passed to the parser with the text; Header gives the file's base name, Embed the
// name from the command line.
bool Check(const std::string& name, const std::string& text, ui::panelfile::File* file) {
    std::string error;
    if (!ui::panelfile::Parse(name, text, file, &error)) {
        std::cerr << "uirgen: " << error << "\n";
        return false;
    }
    return true;
}

int Header(const std::string& in, const std::string& out) {
    std::string text;
    ui::panelfile::File file;
    const std::string name = BaseName(in);
    if (!ReadFile(in, &text) || !Check(name, text, &file)) {
        return 1;
    }
    return WriteFile(out, ui::panelfile::Header(file, name)) ? 0 : 1;
}

// Writes the data as the inside of an array initializer. The closing 0x00 follows the last comma
// and keeps the array non-empty for an empty file; "A" becomes 0x41,0x00. Embed passes
// data.size(), so the extra byte is not counted.
std::string Bytes(const std::string& data) {
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Without the cast, a byte such as 0xff could be sign-extended where char is signed and
        // would no longer print as two digits.
        std::snprintf(hex, sizeof hex, "0x%02x,", static_cast<unsigned char>(data[i]));
        out += hex;
        if (i % 16 == 15) {
            out += "\n";
        }
    }
    return out + "0x00";
}

// Makes a C++ string literal: a"b becomes "a\"b".
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Appends the parts in turn, with no temporary string for each partial sum.
void Append(std::string& to, std::initializer_list<std::string_view> parts) {
    // The parts must not view into the target itself, since growing it may move its storage.
    for (const std::string_view part : parts) {
        to += part;
    }
}

// Nothing is written until every group has been read and each panel has parsed, so a bad argument
// or input leaves an existing output file as it was.
int Embed(const std::string& out, const std::vector<std::string>& args) {
    std::string arrays;
    std::string calls;
    int n = 0;
    for (std::size_t i = 0; i < args.size(); i += 3) {
        // Arguments come in threes. With four, the second round has i = 3 and 5 >= 4, so the
        // incomplete group is refused before its missing items are read.
        if (i + 2 >= args.size() || (args[i] != "--panel" && args[i] != "--image")) {
            std::cerr << "uirgen: embed takes --panel <name> <file> and --image <name> <file>\n";
            return 2;
        }
        const bool panel = args[i] == "--panel";
        std::string data;
        ui::panelfile::File file;
        // The parsed panel serves only as a check; the raw text is what gets embedded. Images are
        // taken unparsed.
        if (!ReadFile(args[i + 2], &data) || (panel && !Check(args[i + 1], data, &file))) {
            return 1;
        }
        // Numbered identifiers (kFile0, kFile1) let the registered names hold characters that a
        // C++ identifier cannot.
        const std::string id = "kFile" + std::to_string(n++);
        // The temporary from Bytes lives until the end of this statement, so the view of it stays
        // valid throughout Append.
        Append(arrays, {"const unsigned char ", id, "[] = {\n", Bytes(data), "};\n"});
        const std::string size = std::to_string(data.size());
        if (panel) {
            Append(calls, {"        ui::RegisterPanelFile(", Quoted(args[i + 1]),
                           ", reinterpret_cast<const char*>(", id, "), ", size, ");\n"});
        } else {
            Append(calls, {"        ui::RegisterImage(", Quoted(args[i + 1]), ", ", id, ", ", size,
                           ");\n"});
        }
    }
    // The arrays come before the Registrar because its constructor refers to them; the
    // namespace-scope object runs those calls during static initialization.
    const std::string text = "// Panel files and images of this program, written by uirgen. Do "
                             "not edit.\n#include \"platform/userint/embedded.h\"\n\nnamespace "
                             "{\n" +
                             arrays + "\nstruct Registrar {\n    Registrar() {\n" + calls +
                             "    }\n} registrar;\n} // namespace\n";
    return WriteFile(out, text) ? 0 : 1;
}

} // namespace

// Exit codes: 0 for success, 1 for a file that cannot be read, parsed or written, 2 for wrong
// usage.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "header") {
        return Header(args[1], args[2]);
    }
    if (args.size() >= 2 && args[0] == "embed") {
        return Embed(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    std::cerr << "usage: uirgen header <file.uir> <file.h>\n"
                 "       uirgen embed <out.cpp> [--panel <name> <file.uir>]... "
                 "[--image <name> <file.png>]...\n";
    return 2;
}
