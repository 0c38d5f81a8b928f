// Paths that a port can be mapped to but that are no serial device: a regular file, a folder
// and a FIFO, made in a temporary folder of their own and removed with the object.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testdevices {

class NotSerialDevices {
  public:
    NotSerialDevices() {
        char dir[] = "/tmp/not-serial-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder = dir;
        regular = folder + "/regular";
        fifo = folder + "/fifo";
        std::FILE* f = std::fopen(regular.c_str(), "w");
        if (f == nullptr || std::fclose(f) != 0 || mkfifo(fifo.c_str(), 0600) != 0) {
            std::perror("not-serial devices");
            std::abort();
        }
    }
    ~NotSerialDevices() {
        unlink(regular.c_str());
        unlink(fifo.c_str());
        rmdir(folder.c_str());
    }
    NotSerialDevices(const NotSerialDevices&) = delete;
    NotSerialDevices& operator=(const NotSerialDevices&) = delete;

    std::string folder, regular, fifo;
};

} // namespace testdevices
