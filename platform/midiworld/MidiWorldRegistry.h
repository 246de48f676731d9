#pragma once

#include "platform/winbase/WinMMTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

// The simulated machine registry: one tree under HKEY_LOCAL_MACHINE with text
// values. Key and value names are compared ignoring case; '\' separates keys.
// Tests and the device world write it directly; the registry calls of WinMM.h
// read it through opened key handles. Thread-safe.
class MidiWorldRegistry {
public:
    MidiWorldRegistry() = default;
    MidiWorldRegistry(const MidiWorldRegistry&) = delete;
    MidiWorldRegistry& operator=(const MidiWorldRegistry&) = delete;

    // Writing (creates missing keys).
    void createKey(const std::string& keyPath);
    void setValue(const std::string& keyPath, const std::string& valueName, const std::string& value);
    void removeKey(const std::string& keyPath);
    void clear();
    bool hasKey(const std::string& keyPath) const;

    // Reading through handles. A handle of a key removed later still closes
    // but reads as a missing key.
    RegResult openKey(RegKey parent, const std::string& subKey, RegKey& result);
    RegResult closeKey(RegKey key);
    RegResult queryInfo(RegKey key, std::uint32_t& subKeyCount, std::uint32_t& maxSubKeyNameLength);
    RegResult enumKey(RegKey key, std::uint32_t index, std::string& name);
    RegResult queryValue(RegKey key, const std::string& valueName, std::string& value);

    // Number of key handles opened and not closed yet.
    std::size_t openHandleCount() const;

private:
    struct Node {
        std::string name;
        std::map<std::string, std::pair<std::string, std::string>> values; // lower name -> (name, data)
        std::map<std::string, std::unique_ptr<Node>> children;             // lower name -> key
    };

    static std::vector<std::string> splitPath(const std::string& path);
    static std::string lower(const std::string& text);
    Node* find(const std::vector<std::string>& parts);
    // The key an open handle names: ERROR_INVALID_HANDLE for an unknown
    // handle, ERROR_FILE_NOT_FOUND when its key has been removed since.
    RegResult openedNode(RegKey key, Node*& node);

    mutable std::mutex mutex;
    Node root;
    std::map<RegKey, std::vector<std::string>> handles;
    RegKey nextHandle = 0x1000;
};

} // namespace Platform
