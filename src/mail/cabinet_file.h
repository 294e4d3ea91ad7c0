#pragma once

// The only file of a Microsoft cabinet unpacked with libmspack, with the checks a cabinet from
// outside needs. Nothing here shows a message or needs the database: the caller says what an
// outcome means to the user.

#include <cstdint>
#include <filesystem>
#include <string>

namespace ov::mail {

struct CabinetEntry {
    enum class Outcome {
        Extracted,     // `name` is now a file in the cabinet's folder
        NoFile,        // the cabinet is missing or no regular file
        NoCabinet,     // not a cabinet, or a cabinet without a file
        SeveralFiles,  // more than one file: nothing unpacked
        Refused,       // the entry is unsafe, too large or cannot be decompressed
    };
    Outcome outcome = Outcome::NoFile;
    std::string name;    // the unpacked file's name (one plain component) when Extracted
    std::string reason;  // why not, for the log (NoCabinet and Refused)
};

// Unpacks the only file of `cabFile` into the cabinet's own folder. An entry whose name has
// directory parts, is absolute or "..", is the cabinet's own name, or that is larger than `limit`
// bytes (by its header, and by what is written) is refused. Nothing is ever written outside the
// folder; unless the outcome is Extracted, the folder holds the same files as before; the cabinet
// itself is never changed.
CabinetEntry ExtractCabinetEntry(const std::filesystem::path& cabFile, std::uint64_t limit);

}  // namespace ov::mail
