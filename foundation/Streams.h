#pragma once

#include "foundation/TString.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Tr {

// Decrements the value in place and returns the new value.
int64_t decrement64(int64_t& value);

class ZInputStream {
public:
    virtual ~ZInputStream() = default;
    // Copies up to n bytes into buffer; returns how many were copied.
    virtual std::size_t read(void* buffer, std::size_t n) = 0;
    // Bytes still to be read.
    virtual std::size_t available() const = 0;

    TString name;
};

// Reads from a block of memory, optionally taking ownership (malloc'ed data).
class ZMemInputStream : public ZInputStream {
public:
    ZMemInputStream(const void* data, std::size_t size, bool ownsData = false);
    ~ZMemInputStream() override;
    ZMemInputStream(const ZMemInputStream&) = delete;
    ZMemInputStream& operator=(const ZMemInputStream&) = delete;

    std::size_t read(void* buffer, std::size_t n) override;
    std::size_t available() const override;

private:
    const unsigned char* data_;
    std::size_t position_ = 0;
    std::size_t size_;
    bool ownsData_;
};

class ZOutputStream {
public:
    virtual ~ZOutputStream() = default;
    // Writes all n bytes; false when they could not be written.
    virtual bool write(const void* buffer, std::size_t n) = 0;
    // Makes room for n bytes in total where that means anything.
    virtual bool reserve(std::size_t n) { (void)n; return true; }

    TString name;
};

// Writes to a file, created (or emptied) when the stream is made.
class ZFileOutputStream : public ZOutputStream {
public:
    explicit ZFileOutputStream(const TString& path);
    ~ZFileOutputStream() override;
    ZFileOutputStream(const ZFileOutputStream&) = delete;
    ZFileOutputStream& operator=(const ZFileOutputStream&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    bool write(const void* buffer, std::size_t n) override;

private:
    TString path_;
    std::FILE* file_ = nullptr;
};

// Collects the written bytes in a growing memory block.
class ZMemOutputStream : public ZOutputStream {
public:
    explicit ZMemOutputStream(std::size_t growthIncrement = 4096);
    ~ZMemOutputStream() override;
    ZMemOutputStream(const ZMemOutputStream&) = delete;
    ZMemOutputStream& operator=(const ZMemOutputStream&) = delete;

    bool write(const void* buffer, std::size_t n) override;
    bool reserve(std::size_t needed) override;

    const unsigned char* data() const { return buffer_; }
    std::size_t size() const { return used_; }
    std::size_t capacity() const { return capacity_; }

private:
    unsigned char* buffer_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::size_t increment_;
};

} // namespace Tr
