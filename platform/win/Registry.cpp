/*
 * Implements the registry calls that write, for a single key: the list of programs started at
 * log-on. RegCreateKeyEx tests the path and hands out a handle through openRunKey; the two value
 * calls then accept only handles that isRunKeyHandle recognises.
 */
#include "platform/win/Registry.h"

#include "platform/desktop/AutostartEntries.h"

#include <string>

namespace Platform {

RegResult RegCreateKeyEx(RegKey key, const char* subKey, std::uint32_t, const char*, std::uint32_t,
                         std::uint32_t access, const void*, RegKey* result, std::uint32_t* disposition)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = 0;
    // The result was zeroed first, so a refused path leaves the caller with key 0 instead of an
    // old handle.
    if (!isRunKeyPath(subKey))
        return ERROR_ACCESS_DENIED;
    return openRunKey(key, /*create*/ true, access, result, disposition);
}

RegResult RegSetValueEx(RegKey key, const char* valueName, std::uint32_t, std::uint32_t type,
                        const std::uint8_t* data, std::uint32_t size)
{
    if (!isRunKeyHandle(key))
        return ERROR_ACCESS_DENIED;
    if (type != REG_SZ || (data == nullptr && size > 0))
        return ERROR_INVALID_PARAMETER;
    std::string text(reinterpret_cast<const char*>(data), size);
    // The terminator that REG_SZ data carries, and anything after it.
    const size_t end = text.find('\0');
    // The bytes "abc" plus terminator with size 4 are cut to length 3; with size 3 no terminator
    // is found and the text stays whole.
    if (end != std::string::npos)
        text.resize(end);
    return setRunValue(key, valueName == nullptr ? std::string() : std::string(valueName), text);
}

RegResult RegDeleteValue(RegKey key, const char* valueName)
{
    if (!isRunKeyHandle(key))
        return ERROR_ACCESS_DENIED;
    return deleteRunValue(key, valueName == nullptr ? std::string() : std::string(valueName));
}

} // namespace Platform
