// A stand-in of the platform's WLAN supplicant control tool for the tests: the daemon runs it
// through the shell as "PREFIX scan" and "PREFIX scan_results >FILE". It answers the first with
// "OK" and the second with the tool's table (a header, then one line per access point:
// address, frequency, signal level, flags, name) of the access points in its file, and
// appends each command with its wall-clock milliseconds to its record.
//
//   tpwlan_tool --aps FILE --record FILE [-iIFACE] scan|scan_results
//
// Access-point lines: "ADDRESS FREQUENCY LEVEL NAME" (ADDRESS as aa:bb:cc:dd:ee:ff).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    std::string aps, record, command;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--aps" && i + 1 < argc)
            aps = argv[++i];
        else if (a == "--record" && i + 1 < argc)
            record = argv[++i];
        else if (a.rfind("-i", 0) == 0)
            continue;
        else
            command = a;
    }
    if (command != "scan" && command != "scan_results") {
        std::fprintf(stderr, "usage: tpwlan_tool --aps FILE --record FILE scan|scan_results\n");
        return 2;
    }
    if (!record.empty()) {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        std::ofstream(record, std::ios::app) << command << ' ' << ms << '\n';
    }
    if (command == "scan") {
        std::cout << "OK\n";
        return 0;
    }
    std::cout << "bssid / frequency / signal level / flags / ssid\n";
    std::ifstream in(aps);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, name;
        int frequency = 0, level = 0;
        if (!(fields >> address >> frequency >> level))
            continue;
        fields >> name;
        std::cout << address << '\t' << frequency << '\t' << level << "\t[ESS]\t" << name << '\n';
    }
    return 0;
}
