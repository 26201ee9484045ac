// A UTF-8 character-type locale for the calling thread only, for libraries that convert through it.
#pragma once

namespace platform {

// While alive, the calling thread converts multibyte text as UTF-8 (LC_CTYPE of "C.UTF-8" or the
// first UTF-8 locale found); the process locale and every other thread are untouched. libarchive
// needs this to hand out member names as UTF-8. On Windows it does nothing: there libarchive
// converts through the Windows code pages on its own.
class ScopedUtf8Ctype {
public:
    ScopedUtf8Ctype();
    ~ScopedUtf8Ctype();
    ScopedUtf8Ctype(const ScopedUtf8Ctype&) = delete;
    ScopedUtf8Ctype& operator=(const ScopedUtf8Ctype&) = delete;

    // False when no UTF-8 locale exists on this system; the thread then keeps its locale.
    bool active() const { return previous_ != nullptr; }

private:
    void* previous_ = nullptr;
};

}  // namespace platform
