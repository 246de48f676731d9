#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace StringListTests {

// A test-name-friendly form of a case's text: letters and digits kept,
// blanks shown as '_', every other byte as 'x' and its two hex digits, so
// different texts keep different names.
inline std::string caseName(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) {
            name += c;
        } else if (c == ' ') {
            name += '_';
        } else {
            name += 'x';
            name += digits[u >> 4];
            name += digits[u & 15];
        }
    }
    return name.empty() ? std::string("empty") : name;
}

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vnxtest.XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made != nullptr)
            path_ = made;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    static void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

} // namespace StringListTests
