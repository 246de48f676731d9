// Construction and buffer handling: the shared buffers, copy on write, and
// the text's length and capacity.

#include "foundation/TString.h"
#include "foundation/TStringInternal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Tr {

using TStringInternal::clampedLength;

namespace {

// The shared empty buffer is constant-initialised, so it exists before any
// dynamic initialisation runs: an empty TString can be made at any time.
// It is never written and never counted: taking or dropping a reference to
// it is free, and it can never be freed.
TString::Buffer gEmptyBuffer{{1}, nullptr, 0, {'\0'}};

TString::Buffer* allocateBuffer(int capacity)
{
    // Negative capacities are treated as 0, which still yields a writable buffer with room for the
    // NUL.
    if (capacity < 0)
        capacity = 0;
    // The characters run on past the one declared array element, so the block is the offset of
    // chars plus the capacity plus one byte for the NUL: capacity 5 gives 6 character bytes.
    void* memory = std::malloc(offsetof(TString::Buffer, chars) + static_cast<size_t>(capacity) + 1);
    if (memory == nullptr)
        throw std::bad_alloc();
    auto* b = static_cast<TString::Buffer*>(memory);
    // malloc runs no constructor, so the atomic count has to be constructed in place. It starts at
    // 1, the reference handed to the caller.
    new (&b->refs) std::atomic<int32_t>(1);
    b->cache = nullptr;
    b->capacity = capacity;
    b->chars[0] = '\0';
    return b;
}

inline void retain(TString::Buffer* b) noexcept
{
    if (b != &gEmptyBuffer)
        b->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(TString::Buffer* b) noexcept
{
    if (b == &gEmptyBuffer)
        return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acq_rel order makes other threads' earlier use of the buffer happen before it is freed
    // here.
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (b->cache != nullptr) {
        std::free(b->cache->entries[0].buffer);
        std::free(b->cache->entries[1].buffer);
        std::free(b->cache);
    }
    b->refs.~atomic();
    std::free(b);
}

// The empty buffer also carries a count of 1 but must not be written, so it is excluded by its
// address.
inline bool isUnique(const TString::Buffer* b) noexcept
{
    return b != &gEmptyBuffer && b->refs.load(std::memory_order_acquire) <= 1;
}

} // namespace

TString::TString() noexcept : buf_(&gEmptyBuffer) {}

TString::TString(const TString& other) noexcept : buf_(other.buf_)
{
    retain(buf_);
}

TString::TString(TString&& other) noexcept : buf_(other.buf_)
{
    other.buf_ = &gEmptyBuffer;
}

TString::TString(const char* text, int maxChars) : buf_(&gEmptyBuffer)
{
    assign(text, maxChars);
}

TString::TString(const char* text) : buf_(&gEmptyBuffer)
{
    if (text != nullptr && *text != '\0') {
        size_t n = std::strlen(text);
        buf_ = allocateBuffer(static_cast<int>(n));
        std::memcpy(buf_->chars, text, n + 1);
    }
}

TString::TString(const TString& other, int capacity) : buf_(nullptr)
{
    int len = other.length();
    buf_ = allocateBuffer(std::max(capacity, len));
    std::memcpy(buf_->chars, other.c_str(), static_cast<size_t>(len) + 1);
}

TString::TString(char c) : buf_(&gEmptyBuffer)
{
    assignChar(c);
}

TString::~TString()
{
    release(buf_);
}

TString& TString::operator=(const TString& other) noexcept
{
    if (buf_ != other.buf_) {
        retain(other.buf_);
        release(buf_);
        buf_ = other.buf_;
    }
    return *this;
}

TString& TString::operator=(TString&& other) noexcept
{
    // Without this test, moving a text onto itself would release its buffer and end on the empty
    // one, losing the text.
    if (this != &other) {
        release(buf_);
        buf_ = other.buf_;
        other.buf_ = &gEmptyBuffer;
    }
    return *this;
}

TString& TString::operator=(const char* text)
{
    assign(text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
    return *this;
}

TString TString::withCapacity(int capacity)
{
    return TString(allocateBuffer(capacity));
}

void TString::changed() noexcept
{
    if (buf_->cache != nullptr) {
        buf_->cache->entries[0].valid = 0;
        buf_->cache->entries[1].valid = 0;
    }
}

// Copies the text when the buffer is shared or too small. The capacity does not shrink: a shared
// buffer of capacity 20 asked for 5 is copied into a new one of 20. The copy starts without a
// conversion cache.
void TString::makeUnique(int capacity)
{
    if (buf_->capacity >= capacity && isUnique(buf_))
        return;
    Buffer* fresh = allocateBuffer(std::max(capacity, static_cast<int>(buf_->capacity)));
    std::memcpy(fresh->chars, buf_->chars, std::strlen(buf_->chars) + 1);
    release(buf_);
    buf_ = fresh;
}

// Leaves an empty, unshared buffer without copying the old characters, for callers about to
// overwrite them.
void TString::resetUnique(int capacity)
{
    if (buf_->capacity >= capacity && isUnique(buf_)) {
        buf_->chars[0] = '\0';
        changed();
        return;
    }
    Buffer* fresh = allocateBuffer(std::max(capacity, static_cast<int>(buf_->capacity)));
    release(buf_);
    buf_ = fresh;
}

void TString::assign(const char* text, int maxChars)
{
    int n = clampedLength(text, maxChars);
    if (n == 0) {
        clear();
        return;
    }
    // The source may lie inside our own buffer; it never needs a reallocation
    // then (n <= capacity), or the shared old buffer stays alive for the copy.
    if (buf_->capacity >= n && isUnique(buf_)) {
        std::memmove(buf_->chars, text, static_cast<size_t>(n));
        buf_->chars[n] = '\0';
        changed();
        return;
    }
    Buffer* fresh = allocateBuffer(n);
    std::memcpy(fresh->chars, text, static_cast<size_t>(n));
    fresh->chars[n] = '\0';
    // The old buffer is dropped after the copy because text may point into it.
    release(buf_);
    buf_ = fresh;
}

void TString::assignChar(char c)
{
    if (c == '\0') {
        clear();
        return;
    }
    resetUnique(1);
    buf_->chars[0] = c;
    buf_->chars[1] = '\0';
    changed();
}

void TString::clear()
{
    // An unshared buffer keeps its allocation for later text. A shared one stays with its other
    // holders while this text moves to the empty buffer.
    if (isUnique(buf_)) {
        buf_->chars[0] = '\0';
        changed();
        return;
    }
    release(buf_);
    buf_ = &gEmptyBuffer;
}

int TString::length() const noexcept
{
    return static_cast<int>(std::strlen(buf_->chars));
}

// Cuts the text but does not lengthen it: on "hello", 2 gives "he", while 8 keeps the five
// characters and makes room for eight.
void TString::setLength(int n)
{
    if (n < 0)
        n = 0;
    makeUnique(n);
    if (n < length()) {
        buf_->chars[n] = '\0';
        changed();
    }
}

int TString::referenceCount() const noexcept
{
    return buf_->refs.load(std::memory_order_acquire);
}

TString::ConversionCache* TString::conversionCache()
{
    // Unsharing first keeps the cache off the static empty buffer and off buffers that other texts
    // already hold. Copies taken afterwards share the cache along with the text.
    makeUnique(length());
    if (buf_->cache == nullptr) {
        // Zeroed memory means both slots start invalid with null pointers, which release can pass
        // to free.
        auto* cache = static_cast<ConversionCache*>(std::calloc(1, sizeof(ConversionCache)));
        if (cache == nullptr)
            throw std::bad_alloc();
        buf_->cache = cache;
    }
    return buf_->cache;
}

const TString& emptyString()
{
    static const TString empty;
    return empty;
}

} // namespace Tr
