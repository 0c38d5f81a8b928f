// Process entry: hands over to WinMain with Windows-style arguments.
#include <string>

#include "platform/runtime/runtime.h"

int main(int argc, char** argv) {
    // The command line as Windows passes it to WinMain: the arguments after the program name,
    // separated by blanks.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            commandLine += ' ';
        }
        commandLine += argv[i];
    }
    static char instance; // any non-null value identifies the program's instance
    return WinMain(&instance, nullptr, commandLine.data(), 1);
}
