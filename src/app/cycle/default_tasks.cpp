#include "app/cycle/default_tasks.h"

#include <fstream>

namespace ov {

CycleTasks DefaultCycleTasks(Tdm_data& dm) {
    (void)dm;
    CycleTasks tasks;
    return tasks;
}

void WriteCycleSummary(const CycleSummary& summary, const std::filesystem::path& file) {
    const auto part = std::filesystem::path(file.string() + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << summary.toJson().dump(2) << "\n";
        if (!out) {
            throw std::runtime_error("cannot write " + part.string());
        }
    }
    std::filesystem::rename(part, file);
}

}  // namespace ov
