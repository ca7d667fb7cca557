#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace bench {

// A folder of its own under the system's temporary folder, removed with everything in it.
class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvrt-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern + "/";
    }
    ~BenchFolder() {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    // The folder `name` inside, made when needed, ending in '/'.
    std::string Sub(const std::string& name) const {
        std::filesystem::create_directory(m_path + name);
        return m_path + name + "/";
    }
    bool ok() const { return !m_path.empty(); }

  private:
    std::string m_path;
};

}  // namespace bench
