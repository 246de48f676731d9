/*
 * Provides byte streams over memory and files. The memory reader copies from a position that only
 * moves forward; the memory writer has reserve enlarge its block before it appends. The file
 * writer opens its file when made, and after a failed open each write returns false.
 */
#include "foundation/Streams.h"

#include "foundation/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Tr {

int64_t decrement64(int64_t& value)
{
    return --value;
}

// A null block counts as empty, whatever size is given.
ZMemInputStream::ZMemInputStream(const void* data, std::size_t size, bool ownsData)
    : data_(static_cast<const unsigned char*>(data)), size_(data != nullptr ? size : 0), ownsData_(ownsData)
{
}

ZMemInputStream::~ZMemInputStream()
{
    if (ownsData_)
        std::free(const_cast<unsigned char*>(data_));
}

std::size_t ZMemInputStream::read(void* buffer, std::size_t n)
{
    std::size_t count = std::min(n, available());
    if (count > 0) {
        std::memcpy(buffer, data_ + position_, count);
        position_ += count;
    }
    return count;
}

std::size_t ZMemInputStream::available() const
{
    return position_ < size_ ? size_ - position_ : 0;
}

ZFileOutputStream::ZFileOutputStream(const TString& path) : path_(path)
{
    name = path;
    file_ = std::fopen(path.c_str(), "wb");
}

ZFileOutputStream::~ZFileOutputStream()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool ZFileOutputStream::write(const void* buffer, std::size_t n)
{
    if (file_ == nullptr)
        return false;
    if (n == 0)
        return true;
    // Written as one item of n bytes, so a partial write counts as 0 items and gives false.
    return std::fwrite(buffer, n, 1, file_) == 1;
}

ZMemOutputStream::ZMemOutputStream(std::size_t growthIncrement)
    : increment_(growthIncrement > 0 ? growthIncrement : 1)
{
}

ZMemOutputStream::~ZMemOutputStream()
{
    std::free(buffer_);
}

bool ZMemOutputStream::reserve(std::size_t needed)
{
    if (needed <= capacity_)
        return true;
    // With an increment of 4096 and a full block of 4096, asking for 4097 gives 8192, while asking
    // for 10000 gives exactly 10000.
    std::size_t newCapacity = std::max(needed, capacity_ + increment_);
    auto* grown = static_cast<unsigned char*>(std::realloc(buffer_, newCapacity));
    // realloc leaves the old block alone when it fails, so the bytes written so far stay readable.
    if (grown == nullptr) {
        trace(2, "Error allocating memory (%d bytes)", static_cast<int>(newCapacity));
        return false;
    }
    buffer_ = grown;
    capacity_ = newCapacity;
    return true;
}

bool ZMemOutputStream::write(const void* buffer, std::size_t n)
{
    if (n == 0)
        return true;
    if (!reserve(used_ + n))
        return false;
    std::memcpy(buffer_ + used_, buffer, n);
    used_ += n;
    return true;
}

} // namespace Tr
