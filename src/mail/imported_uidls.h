#pragma once

// What the mailbox import keeps on disk between sessions: the UIDLs of the messages it has
// handled.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ov::mail {

// The mailbox's UIDLs of imported messages, one per line. New ones are appended and synced,
// one write and one sync for several messages instead of the whole file anew; a line a power
// failure cut short has no line end and is dropped, the file written anew without it. An
// append that fails is taken back whole, so the file only ever holds whole lines.
class ImportedUidls {
public:
    explicit ImportedUidls(std::filesystem::path file);

    bool contains(const std::string& id) const { return !id.empty() && ids_.contains(id); }
    // Forgets what the mailbox no longer holds.
    void keepOnly(const std::map<int, std::string>& listed);
    // Taken and written now.
    void add(const std::string& id);
    // Taken now, written by the next flush(); until then the caller keeps it durable.
    void addUnwritten(const std::string& id);
    const std::vector<std::string>& unwritten() const { return unwritten_; }
    // On failure the UIDLs stay unwritten.
    void flush();

private:
    void save() const;
    void append(const std::string& lines) const;

    std::filesystem::path file_;
    std::set<std::string> ids_;
    std::vector<std::string> unwritten_;
};

}  // namespace ov::mail
