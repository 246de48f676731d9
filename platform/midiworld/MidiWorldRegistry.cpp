/*
 * Keeps a tree of keys in memory and answers reads of it through numbered handles. Paths are split
 * at backslashes and each part is looked up by its lower-case name, with the original spelling
 * stored beside it for listing. A handle stores a path, not a node, so each read walks the tree
 * again and a removed key reads as missing instead of leaving a dangling pointer. The public
 * methods take the mutex, while find and openedNode expect it to be held.
 */
#include "platform/midiworld/MidiWorldRegistry.h"

#include <algorithm>
#include <cctype>

namespace Platform {

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 127 can give.
std::string MidiWorldRegistry::lower(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::vector<std::string> MidiWorldRegistry::splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

MidiWorldRegistry::Node* MidiWorldRegistry::find(const std::vector<std::string>& parts)
{
    Node* node = &root;
    for (const std::string& part : parts) {
        auto it = node->children.find(lower(part));
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

RegResult MidiWorldRegistry::openedNode(RegKey key, Node*& node)
{
    node = nullptr;
    // The predefined key needs no opening and has no entry in handles.
    if (key == HKEY_LOCAL_MACHINE) {
        node = &root;
        return ERROR_SUCCESS;
    }
    auto it = handles.find(key);
    if (it == handles.end())
        return ERROR_INVALID_HANDLE;
    node = find(it->second);
    return node == nullptr ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

void MidiWorldRegistry::createKey(const std::string& keyPath)
{
    std::lock_guard<std::mutex> guard(mutex);
    Node* node = &root;
    for (const std::string& part : splitPath(keyPath)) {
        // The lookup adds an empty slot for a missing key, filled right below. An existing key
        // keeps its first spelling: creating usb after USB leaves the name USB.
        std::unique_ptr<Node>& child = node->children[lower(part)];
        if (!child) {
            child = std::make_unique<Node>();
            child->name = part;
        }
        node = child.get();
    }
}

void MidiWorldRegistry::setValue(const std::string& keyPath, const std::string& valueName, const std::string& value)
{
    // createKey locks the same mutex, which is not recursive, so it must return before the guard
    // is taken here.
    createKey(keyPath);
    std::lock_guard<std::mutex> guard(mutex);
    Node* node = find(splitPath(keyPath));
    node->values[lower(valueName)] = {valueName, value};
}

void MidiWorldRegistry::removeKey(const std::string& keyPath)
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> parts = splitPath(keyPath);
    if (parts.empty())
        return;
    std::string last = lower(parts.back());
    parts.pop_back();
    // Erasing the node destroys everything below it. Handles opened on those keys stay in the map
    // until closed.
    if (Node* parent = find(parts))
        parent->children.erase(last);
}

void MidiWorldRegistry::clear()
{
    std::lock_guard<std::mutex> guard(mutex);
    root.children.clear();
    root.values.clear();
}

bool MidiWorldRegistry::hasKey(const std::string& keyPath) const
{
    std::lock_guard<std::mutex> guard(mutex);
    // The cast only reaches the non-const find, which changes nothing in the tree.
    return const_cast<MidiWorldRegistry*>(this)->find(splitPath(keyPath)) != nullptr;
}

RegResult MidiWorldRegistry::openKey(RegKey parent, const std::string& subKey, RegKey& result)
{
    std::lock_guard<std::mutex> guard(mutex);
    result = 0;
    std::vector<std::string> path;
    if (parent != HKEY_LOCAL_MACHINE) {
        auto it = handles.find(parent);
        if (it == handles.end())
            return ERROR_INVALID_HANDLE;
        path = it->second;
    }
    // An empty subKey adds nothing, so it opens the parent again under a new number.
    for (const std::string& part : splitPath(subKey))
        path.push_back(part);
    if (find(path) == nullptr)
        return ERROR_FILE_NOT_FOUND;
    // Numbers count upwards and are not reused on close, so a stale handle does not come to name
    // another key.
    result = nextHandle++;
    handles[result] = path;
    return ERROR_SUCCESS;
}

RegResult MidiWorldRegistry::closeKey(RegKey key)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    return handles.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

RegResult MidiWorldRegistry::queryInfo(RegKey key, std::uint32_t& subKeyCount, std::uint32_t& maxSubKeyNameLength)
{
    std::lock_guard<std::mutex> guard(mutex);
    subKeyCount = 0;
    maxSubKeyNameLength = 0;
    Node* node = nullptr;
    if (const RegResult result = openedNode(key, node); result != ERROR_SUCCESS)
        return result;
    subKeyCount = static_cast<std::uint32_t>(node->children.size());
    // Lengths leave out any terminator: children Ab and Abcd give a count of 2 and a length of 4.
    for (const auto& child : node->children)
        maxSubKeyNameLength = std::max(maxSubKeyNameLength, static_cast<std::uint32_t>(child.second->name.size()));
    return ERROR_SUCCESS;
}

RegResult MidiWorldRegistry::enumKey(RegKey key, std::uint32_t index, std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex);
    name.clear();
    Node* node = nullptr;
    if (const RegResult result = openedNode(key, node); result != ERROR_SUCCESS)
        return result;
    // The index follows the order of the lower-case names, not of creation. Adding or removing a
    // key between calls can shift the later ones.
    if (index >= node->children.size())
        return ERROR_NO_MORE_ITEMS;
    auto it = node->children.begin();
    std::advance(it, index);
    name = it->second->name;
    return ERROR_SUCCESS;
}

// An empty stored value and a missing one both leave value empty; only the result tells them
// apart.
RegResult MidiWorldRegistry::queryValue(RegKey key, const std::string& valueName, std::string& value)
{
    std::lock_guard<std::mutex> guard(mutex);
    value.clear();
    Node* node = nullptr;
    if (const RegResult result = openedNode(key, node); result != ERROR_SUCCESS)
        return result;
    auto it = node->values.find(lower(valueName));
    if (it == node->values.end())
        return ERROR_FILE_NOT_FOUND;
    value = it->second.second;
    return ERROR_SUCCESS;
}

std::size_t MidiWorldRegistry::openHandleCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return handles.size();
}

} // namespace Platform
