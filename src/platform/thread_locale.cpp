// Per-thread UTF-8 character-type locale (POSIX uselocale); a no-op on Windows.
#include "platform/thread_locale.h"

#ifdef _WIN32

namespace platform {
ScopedUtf8Ctype::ScopedUtf8Ctype() = default;
ScopedUtf8Ctype::~ScopedUtf8Ctype() = default;
}  // namespace platform

#else

#include <initializer_list>

#include <locale.h>

namespace platform {

namespace {

// Created once, on first use (thread-safe), and kept for the life of the process.
locale_t utf8_ctype_locale()
{
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
            locale_t made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (made != static_cast<locale_t>(nullptr))
                return made;
        }
        return static_cast<locale_t>(nullptr);
    }();
    return locale;
}

}  // namespace

ScopedUtf8Ctype::ScopedUtf8Ctype()
{
    const locale_t utf8 = utf8_ctype_locale();
    if (utf8 != static_cast<locale_t>(nullptr))
        previous_ = uselocale(utf8);
}

ScopedUtf8Ctype::~ScopedUtf8Ctype()
{
    if (previous_ != nullptr)
        uselocale(static_cast<locale_t>(previous_));
}

}  // namespace platform

#endif
