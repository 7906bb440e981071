// The machine a run happened on, for the report next to its figures.
#pragma once

#include <string>

namespace bench {

struct MachineInfo {
    unsigned cores = 0;
    std::string cpu_model;
    std::string kernel;
};

MachineInfo describe_machine();

// The first three fields of /proc/loadavg ("1.02 0.80 0.51").
std::string load_average();

}  // namespace bench
