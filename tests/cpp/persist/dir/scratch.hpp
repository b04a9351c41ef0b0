// A fresh directory per test, removed with everything in it afterwards, and
// small file helpers that go straight to the operating system.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace marrowvine::persist::dir_test {

class Scratch {
 public:
    Scratch() {
        std::string tmpl = ::testing::TempDir() + "mv_store_XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer.
        const char* made = ::mkdtemp(tmpl.data());
        path_ = made != nullptr ? std::string(made) : std::string();
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code form does not throw, as a destructor must not. Symbolic links inside are
        // removed, not followed.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same directory a second time, possibly while the other is still in
    // use.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
    std::string path_;
};

inline void put_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string get_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace marrowvine::persist::dir_test
