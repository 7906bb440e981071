/*
 * Reads the machine's description and load from the standard library, uname and /proc; a source
 * that cannot be read leaves its fields at their defaults or empty.
 */
#include "machine_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

MachineInfo describe_machine() {
    MachineInfo info;
    info.cores = std::thread::hardware_concurrency();
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // The first match is enough, as the entry repeats for each logical CPU.
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) info.cpu_model = line.substr(line.find_first_not_of(' ', colon + 1));
            break;
        }
    }
    utsname names{};
    if (uname(&names) == 0) info.kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
    return info;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    // If the file cannot be read, this returns just the two spaces.
    return one + " " + five + " " + fifteen;
}

}  // namespace bench
