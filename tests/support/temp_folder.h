// A folder of its own under the system's temporary folder, removed again
// with everything in it; optionally the agent's data folder.
#pragma once

#include <filesystem>
#include <string>

namespace support {

class TempFolder {
  public:
    // The folder's name begins "quorvant-<what>-"; `base` is where it is made.
    explicit TempFolder(const std::string& what = "test",
                        const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const {
        return std::filesystem::path(path_) / name;
    }
    // The folder ending in a separator, as the agent holds its folders.
    std::string folder() const;

    // Writes `content` byte for byte to `name` below the folder; its path.
    std::string Write(const std::string& name, const std::string& content) const;
    // The whole file, or empty when it cannot be read.
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

    // Makes the folder the agent's program and all-users folder, so that
    // the data files (debug log, "event.log", configuration) are here.
    void UseAsDataFolder() const;

  private:
    std::string path_;
};

} // namespace support
