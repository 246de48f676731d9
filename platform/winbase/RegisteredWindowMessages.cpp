/*
 * Hands out message numbers by name from one process-wide table. A name is lower-cased first and
 * then looked up; an unknown one takes the next number.
 */
#include "platform/winbase/RegisteredWindowMessages.h"

#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Platform {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<std::string, Tr::WindowMessage> numbers; // by lower-case name
    Tr::WindowMessage next = kFirstRegisteredMessage;
};

Table& table()
{
    static Table* instance = new Table(); // never destroyed: registration may come late in the process's end
    return *instance;
}

std::string lowerCase(const char* name)
{
    std::string key(name);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

Tr::WindowMessage registerWindowMessage(const char* name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    const std::string key = lowerCase(name);
    Table& t = table();
    // Held from lookup to insertion, so two threads registering the same new name get one number.
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.numbers.find(key);
    if (it != t.numbers.end())
        return it->second;
    if (t.next > kLastRegisteredMessage)
        return 0;
    const Tr::WindowMessage number = t.next++;
    t.numbers.emplace(key, number);
    return number;
}

} // namespace Platform
