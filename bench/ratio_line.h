// The last line every bench prints: its ratios in one line a script can read
// (the format is in bench/README.md, "The ratio line").
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace velmarin::bench {

enum class Goal { none, atMost, atLeast };

struct Ratio {
    std::string name;  // lower case, digits and "_"
    double value = 0;
    Goal goal = Goal::none;
    double target = 0;
};

// Three decimals with a "." whatever the locale (GTK programs set it from
// the environment).
inline std::string ratioText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

// The mean of per-round figures: what the goal lines print.
inline double meanOf(const std::vector<double>& v) {
    if (v.empty()) return 0;
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / static_cast<double>(v.size());
}

// The median of per-round figures (the upper one of an even count).
inline double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void printRatios(const char* bench, const std::vector<Ratio>& ratios) {
    std::string line = std::string("RATIOS bench=") + bench;
    for (const Ratio& r : ratios) {
        line += " " + r.name + "=" + ratioText(r.value);
        if (r.goal == Goal::atMost) line += " " + r.name + "_max=" + ratioText(r.target);
        if (r.goal == Goal::atLeast) line += " " + r.name + "_min=" + ratioText(r.target);
    }
    line += "\n";
    std::fflush(stdout);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace velmarin::bench
